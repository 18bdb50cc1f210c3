/*
 * Formats a Unix time as an iCalendar UTC stamp via gmtime_r and strftime.
 */
#include "support/calendar_file.h"

namespace quillet::e2e {

std::string ics_stamp(std::time_t t) {
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

}  // namespace quillet::e2e
