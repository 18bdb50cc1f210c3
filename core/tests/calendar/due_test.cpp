/*
 * Tests when a calendar event counts as due: due_at judges one event against now, and due picks
 * one among several. Events are placed at offsets from kNow but written with a +02:00 offset, so
 * the code must compare instants rather than text.
 */
#include "calendar/due.h"

#include <gtest/gtest.h>

namespace quillet::calendar {
namespace {

const base::DateTime kNow = base::DateTime::from_unix(1'700'000'000);

Event event(const std::string& key, int64_t start_offset_seconds, int64_t length_min, bool recorded = false) {
  Event e;
  e.key = key;
  // The start is kNow plus the offset, written in the +02:00 zone (7200 s).
  e.scheduled_at = base::DateTime::from_unix(1'700'000'000 + start_offset_seconds, 0, 7200).to_rfc3339().value();
  e.length_min = length_min;
  e.recorded = recorded;
  return e;
}

TEST(Due, WindowAroundTheStart) {
  struct Case {
    int64_t offset;  // start − now
    int64_t length;
    bool recorded;
    bool due;
  } cases[] = {
      {15 * 60, 30, false, true},  {16 * 60, 30, false, false}, {-60, 0, false, true},   {-61, 0, false, false},
      {-60, 1, false, true},       {-61, 1, false, false},      {-30 * 60, 30, false, true},
      {0, 30, true, false},        {0, std::numeric_limits<int64_t>::max(), false, false},
  };
  // From the table, an event is due from 15 minutes before its start until the later of 60 s after
  // the start and its end. A 30-minute event that began 30 minutes ago is still due at its end.
  // Recorded events are never due, and a huge length does not make an event due.
  for (const auto& c : cases) {
    Event e = event("e", c.offset, c.length, c.recorded);
    EXPECT_EQ(due_at(e, kNow).has_value(), c.due) << c.offset << " " << c.length;
  }
  Event bad = event("bad", 0, 30);
  bad.scheduled_at = "tomorrow";
  // An unreadable start time makes the event not due rather than an error.
  EXPECT_FALSE(due_at(bad, kNow));
}

TEST(Due, NearestStartWinsAndTiesKeepTheEarlierEvent) {
  std::vector<Event> events{event("late", 16 * 60, 30), event("started", -5 * 60, 30), event("soon", 3 * 60, 30),
                            event("also", -3 * 60, 30)};
  // The nearest start wins: "started" is 300 s away while "soon" and "also" are both 180 s away.
  // The tie goes to "soon", which comes first in the list. "late" is 16 minutes out, so alone it
  // gives nothing.
  auto chosen = due(events, kNow);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->event->key, "soon");
  EXPECT_EQ(chosen->distance_seconds, 180);
  EXPECT_FALSE(due(std::vector<Event>{event("late", 16 * 60, 30)}, kNow));
}

}  // namespace
}  // namespace quillet::calendar
