#pragma once
// Times as calendar files write them.
#include <ctime>
#include <string>

namespace quillet::recorder::testing {

// A UTC date-time in the calendar files' basic form ("20260131T093000Z").
inline std::string ics_time(time_t t) {
  tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

}  // namespace quillet::recorder::testing
