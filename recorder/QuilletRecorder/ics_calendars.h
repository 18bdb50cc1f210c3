#pragma once
// Calendars kept as .ics files in one folder: one calendar per file, its id the
// file's name without ".ics", its name X-WR-CALNAME (else the id), its colour
// COLOR (a "#rrggbb" value). Recurring events are expanded with their exceptions
// (EXDATE) and moved or changed occurrences (RECURRENCE-ID), within limits. The user is the
// attendee whose address is the calendar's name, as exported calendars name
// themselves after their owner's address.

#include <chrono>
#include <string>

#include "QuilletRecorder/calendar_snapshot.h"

namespace quillet::recorder {

class IcsCalendars : public CalendarStore {
 public:
  explicit IcsCalendars(std::string folder) : folder_(std::move(folder)) {}

  // "granted" when the folder can be read, "denied" otherwise.
  std::string permission() override;
  std::vector<CalendarInfo> calendars() override;
  std::vector<CalendarEvent> events(const std::vector<CalendarInfo>& calendars, int64_t from, int64_t to) override;

 private:
  std::string folder_;
};

// What expanding the recurring events of one iCalendar text may cost. A rule is
// someone else's text, and one short line can describe billions of occurrences
// or make the rule library step for minutes before its first one.
struct ExpansionLimits {
  size_t occurrences_per_event = kMaxEvents;  // the earliest; no answer holds more
  size_t steps_per_event = 50'000;            // a daily series with a count, begun 130 years ago
  size_t steps_per_text = 500'000;
  std::chrono::milliseconds time_per_text{3000};
};

// The occurrences in [from, to) of the events of one iCalendar text, for a calendar
// whose owner has the address `owner` ("" for none). Also used for calendars whose
// events come from another store as iCalendar text. A series whose expansion
// reaches a limit keeps the occurrences found until then.
std::vector<CalendarEvent> ics_occurrences(const std::string& ics_text, const std::string& calendar_id,
                                           const std::string& owner, int64_t from, int64_t to,
                                           const ExpansionLimits& limits = {});

}  // namespace quillet::recorder
