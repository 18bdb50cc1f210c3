#pragma once
// Calendar files (iCalendar) that tests hand to the real recorder.
#include <ctime>
#include <string>

namespace quillet::e2e {

// An instant as iCalendar writes it in UTC: "YYYYMMDDTHHMMSSZ".
std::string ics_stamp(std::time_t t);

}  // namespace quillet::e2e
