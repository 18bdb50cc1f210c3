#pragma once
// Which calendar event a recording prompt is about: the due event closest to
// its start. Due means not recorded, and now within [start − 15 min,
// start + max(length, 1) min].
#include "base/date_time.h"
#include "calendar/event.h"

#include <cstdint>
#include <optional>
#include <span>

namespace quillet::calendar {

struct Due {
  const Event* event = nullptr;
  int64_t distance_seconds = 0;  // |now − start|
  uint32_t distance_nanos = 0;
};

// The distance of a due event, or none when it is not due.
std::optional<Due> due_at(const Event& event, const base::DateTime& now);
// Walks `rest` and keeps the candidate unless an event is strictly nearer.
Due due_window(std::span<const Event> rest, const base::DateTime& now, Due first);
// The first due event, then the nearest of the rest.
std::optional<Due> due(std::span<const Event> events, const base::DateTime& now);

}  // namespace quillet::calendar
