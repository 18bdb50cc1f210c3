#pragma once
// Download progress reaches the pages at most once per period, and once more
// when the announced total is reached.
#include "updates/failure.h"

#include <chrono>

namespace quillet::updates {

class ProgressGate {
 public:
  using Clock = std::chrono::steady_clock;
  ProgressGate(Clock::duration every, Clock::time_point start) : every_(every), last_(start) {}

  // Whether `progress` is reported; when it is, `now` becomes the last report.
  bool due(const Progress& progress, Clock::time_point now) {
    const bool complete = progress.total && progress.bytes >= *progress.total;
    if (!complete && now - last_ < every_) return false;
    last_ = now;
    return true;
  }

 private:
  Clock::duration every_;
  Clock::time_point last_;
};

}  // namespace quillet::updates
