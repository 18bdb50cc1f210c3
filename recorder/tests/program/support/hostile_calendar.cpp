/*
 * Writes the calendar by streaming fixed event text and loop-generated lines straight into the
 * file, every line ended by CRLF; if the file cannot be opened, the stream drops the writes
 * without reporting anything.
 */
#include "hostile_calendar.h"

#include <fstream>

namespace quillet::recorder::testing {

void write_hostile_calendar(const std::string& path) {
  std::ofstream file(path);
  file << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:every-second\r\nDTSTART:20260101T000000Z\r\n"
       << "DTEND:20260101T000001Z\r\nRRULE:FREQ=SECONDLY\r\n";
  // Guest number i becomes both the common name and the mail address, so all 200 lines differ.
  for (int i = 0; i < 200; ++i) file << "ATTENDEE;CN=Guest " << i << ":mailto:g" << i << "@example.com\r\n";
  file << "END:VEVENT\r\n";
  for (int i = 0; i < 20; ++i) {
    file << "BEGIN:VEVENT\r\nUID:count-" << i << "\r\nDTSTART:19710101T000000Z\r\nDTEND:19710101T000001Z\r\n"
         << "RRULE:FREQ=SECONDLY;COUNT=2000000000\r\nEND:VEVENT\r\n";
  }
  file << "END:VCALENDAR\r\n";
}

}  // namespace quillet::recorder::testing
