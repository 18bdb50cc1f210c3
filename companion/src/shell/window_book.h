#pragma once
// The program's bookkeeping of its windows besides the pool's record: which
// windows wait for their page's readiness, when each was shown, which ones a
// shortcut hid, which are kept on top, the order they had the focus in and
// the windows closed lately, for reopening. Each list has its own lock, held
// only for the list's own work.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillet::shell {

// A closed content window that the menu can open again.
struct ClosedWindow {
  enum class Kind { Note, Tag, Topic } kind;
  std::string key;  // note id, tag or topic title
  std::optional<std::string> workspace;
};

struct WindowBook {
  std::mutex awaiting_lock;
  std::vector<std::string> awaiting;  // a label may occur twice

  std::mutex shown_lock;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> shown_at;

  std::mutex toggled_lock;
  std::vector<std::string> toggled;

  std::mutex presence_lock;
  std::map<std::string, bool> pinned;   // keep-on-top as last set; no entry: unknown
  std::vector<std::string> focus_order;  // least recently focused first
  std::vector<ClosedWindow> closed;      // most recently closed last
};

}  // namespace quillet::shell
