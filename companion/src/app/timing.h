#pragma once
// Optional measurement lines on standard error ("timing: ..."), so that
// start-up, window opening and recording start can be timed on a user's
// machine. Off unless QUILLET_COMPANION_TIMING is exactly "1"; when off,
// every operation returns at once and writes nothing. These lines are not
// log records and do not pass through the log sink.
#include "base/named_lock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::timing {

using Phases = std::vector<std::pair<std::string, std::int64_t>>;

bool enabled();
void launch(std::string_view mark);
void begin(std::string_view key);
void end(std::string_view key, std::string_view phase);
void render(std::string_view label, std::string_view report);
void phases(std::string_view label, const Phases& list);
void operation(std::string_view name, std::string_view phase, std::int64_t ms);

// True only for exactly "1".
bool enabled_from(const char* value);

// The machinery behind the functions above, with its switch, clock and line
// sink given, so that it can be tested.
class Timing {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sink = std::function<void(const std::string& line)>;

  Timing(bool enabled, Clock clock, Sink sink);

  bool enabled() const { return enabled_; }
  void launch(std::string_view mark);
  void begin(std::string_view key);
  void end(std::string_view key, std::string_view phase);
  void render(std::string_view label, std::string_view report);
  void phases(std::string_view label, const Phases& list);
  void operation(std::string_view name, std::string_view phase, std::int64_t ms);

 private:
  std::int64_t ms_since(std::chrono::steady_clock::time_point from) const;

  const bool enabled_;
  Clock clock_;
  Sink sink_;
  std::once_flag zero_once_;
  std::chrono::steady_clock::time_point zero_;
  base::NamedMutex<std::map<std::string, std::chrono::steady_clock::time_point>> spans_{"timing lock"};
};

}  // namespace quillet::timing
