#pragma once
// Calendars of the desktop's calendar service (Evolution Data Server), read
// through libecal: every enabled event calendar with its account and colour,
// and the events of the chosen ones in a window, expanded into occurrences
// by the same iCalendar reader as the .ics folder.

#include <memory>
#include <string>

#include "QuilletRecorder/calendar_snapshot.h"

namespace quillet::recorder {

// True when the service's source registry has an owner on the session bus.
// The service is not started for the question: a desktop that does not run
// it does not use it.
bool calendar_service_running();

class EdsCalendars : public CalendarStore {
 public:
  EdsCalendars();
  ~EdsCalendars() override;

  // "granted" when the source registry answers, "denied" otherwise.
  std::string permission() override;
  std::vector<CalendarInfo> calendars() override;
  std::vector<CalendarEvent> events(const std::vector<CalendarInfo>& calendars, int64_t from, int64_t to) override;

 private:
  struct Registry;
  std::unique_ptr<Registry> registry_;
};

}  // namespace quillet::recorder
