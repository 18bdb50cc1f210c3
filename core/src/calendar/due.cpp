#include "calendar/due.h"

#include <algorithm>
#include <limits>

namespace quillet::calendar {

namespace {

constexpr int64_t kEarlySeconds = 15 * 60;
// Beyond this, an event's end is not representable as a date-time: not due.
constexpr int64_t kLongestMinutes = std::numeric_limits<int64_t>::max() / 60 / 4;

// Whole-second-plus-nanosecond difference a − b.
std::pair<int64_t, int64_t> difference(const base::DateTime& a, const base::DateTime& b) {
  int64_t seconds = a.unix_seconds() - b.unix_seconds();
  int64_t nanos = static_cast<int64_t>(a.nanos()) - static_cast<int64_t>(b.nanos());
  if (nanos < 0) {
    seconds -= 1;
    nanos += 1'000'000'000;
  }
  return {seconds, nanos};
}

}  // namespace

std::optional<Due> due_at(const Event& event, const base::DateTime& now) {
  if (event.recorded) return std::nullopt;
  auto start = base::DateTime::parse(event.scheduled_at);
  if (!start) return std::nullopt;
  const int64_t length = std::max<int64_t>(event.length_min, 1);
  if (length > kLongestMinutes) return std::nullopt;
  auto [seconds, nanos] = difference(now, *start);  // now − start
  if (seconds < -kEarlySeconds) return std::nullopt;
  if (seconds > length * 60 || (seconds == length * 60 && nanos > 0)) return std::nullopt;
  Due due{&event, 0, 0};
  if (seconds < 0) {
    // |now − start| with a negative difference.
    auto [s, n] = difference(*start, now);
    due.distance_seconds = s;
    due.distance_nanos = static_cast<uint32_t>(n);
  } else {
    due.distance_seconds = seconds;
    due.distance_nanos = static_cast<uint32_t>(nanos);
  }
  return due;
}

Due due_window(std::span<const Event> rest, const base::DateTime& now, Due first) {
  Due best = first;
  for (const Event& event : rest) {
    auto candidate = due_at(event, now);
    if (!candidate) continue;
    if (std::pair(candidate->distance_seconds, candidate->distance_nanos) <
        std::pair(best.distance_seconds, best.distance_nanos)) {
      best = *candidate;
    }
  }
  return best;
}

std::optional<Due> due(std::span<const Event> events, const base::DateTime& now) {
  for (size_t i = 0; i < events.size(); ++i) {
    if (auto first = due_at(events[i], now)) return due_window(events.subspan(i + 1), now, *first);
  }
  return std::nullopt;
}

}  // namespace quillet::calendar
