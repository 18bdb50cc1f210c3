#pragma once
// A calendar file that costs the reader as much as its limits allow: one series
// every second without end and with 200 guests, and twenty series of two billion
// seconds from 1971 that have to be counted through from their start.

#include <string>

namespace quillet::recorder::testing {

// Writes the calendar to `path` (its id is the file's name without ".ics").
void write_hostile_calendar(const std::string& path);

}  // namespace quillet::recorder::testing
