#pragma once
// The calendar store the "calendars" question reads: the desktop's calendar
// service when it runs, else the folder of .ics files named by
// QUILLET_CALENDAR_DIR, else no calendars at all.

#include <memory>

#include <nlohmann/json.hpp>

#include "QuilletRecorder/calendar_snapshot.h"

namespace quillet::recorder {

std::unique_ptr<CalendarStore> make_calendar_store();

// The query of a "calendars" command: "selected", "excluded" and "meetingsOnly".
CalendarQuery calendar_query(const nlohmann::json& command);

}  // namespace quillet::recorder
