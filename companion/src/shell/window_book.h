#pragma once
// The program's bookkeeping of its windows besides the pool's record and the
// presence record: which windows wait for their page's readiness, when each
// was shown and which ones a shortcut hid. Each list has its own lock, held
// only for the list's own work.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace quillet::shell {

struct WindowBook {
  std::mutex awaiting_lock;
  std::vector<std::string> awaiting;  // a label may occur twice

  std::mutex shown_lock;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> shown_at;

  std::mutex toggled_lock;
  std::vector<std::string> toggled;
};

}  // namespace quillet::shell
