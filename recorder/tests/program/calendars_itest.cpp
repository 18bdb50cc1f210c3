// The "calendars" question of the real program over a folder of .ics files.

#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "support/daemons.h"
#include "support/hostile_calendar.h"
#include "support/ics_time.h"
#include "support/recorder_process.h"

namespace quillet::recorder::testing {
namespace {

using nlohmann::json;

// QUILLET_CALENDAR_DIR names the folder of .ics files, and the session bus address points at a
// missing socket. The calendar id work comes from the file name, the name Work from X-WR-CALNAME.
// DTEND 1800 s after DTSTART is expected back as lengthMin 30, and LOCATION as the link.
TEST(CalendarsTest, AnswersFromTheFolderNamedByTheEnvironmentOnce) {
  TempDir folder;
  time_t in_an_hour = std::time(nullptr) + 3600;
  std::ofstream(folder.path() + "/work.ics")
      << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Work\r\nBEGIN:VEVENT\r\nUID:review\r\n"
      << "SUMMARY:Design review\r\nDTSTART:" << ics_time(in_an_hour) << "\r\nDTEND:" << ics_time(in_an_hour + 1800)
      << "\r\nLOCATION:https://meet.google.com/abc-defg-hij\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  RecorderProcess recorder({{"QUILLET_CALENDAR_DIR", folder.path()},
                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillet-test/session"}});
  // meetingsOnly is set, and the event still comes back because its LOCATION is a meeting link.
  recorder.send(R"({"cmd":"calendars","selected":["work"],"meetingsOnly":true})");
  auto answer = recorder.next_message();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["type"], "calendars");
  EXPECT_EQ((*answer)["permission"], "granted");
  EXPECT_EQ((*answer)["calendars"],
            json::parse(R"([{"id":"work","name":"Work","source":"Calendar files","color":""}])"));
  ASSERT_EQ((*answer)["events"].size(), 1u);
  EXPECT_EQ((*answer)["events"][0]["title"], "Design review");
  EXPECT_EQ((*answer)["events"][0]["lengthMin"], 30);
  EXPECT_EQ((*answer)["events"][0]["link"], "https://meet.google.com/abc-defg-hij");
  recorder.close_stdin();
  EXPECT_EQ(recorder.next_message(1s), std::nullopt);  // exactly one message
  EXPECT_EQ(recorder.wait_exit(), 0);
}

// Slow calendars keep to their own queue: a permissions question sent after four
// of them is answered first, and every calendar question is answered in turn.
TEST(CalendarsTest, SlowCalendarsNeverHoldUpOtherQuestions) {
  TempDir folder;
  // The hostile calendar is slow to read, which is what could block other questions if they shared
  // its queue.
  write_hostile_calendar(folder.path() + "/slow.ics");
  RecorderProcess recorder({{"QUILLET_CALENDAR_DIR", folder.path()},
                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillet-test/session"}});
  for (int i = 0; i < 4; ++i) recorder.send(R"({"cmd":"calendars","selected":["slow"]})");
  recorder.send(R"({"cmd":"permissions"})");
  auto first = recorder.next_message();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["type"], "permissions");
  for (int i = 0; i < 4; ++i) {
    // Up to 15 s per answer because each reads the slow file; every answer comes back with an
    // empty event list.
    auto answer = recorder.next_message(15s);
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ((*answer)["type"], "calendars");
    EXPECT_EQ((*answer)["events"], json::array());
  }
  recorder.close_stdin();
  EXPECT_EQ(recorder.wait_exit(), 0);
}

TEST(CalendarsTest, WithoutAnyCalendarSourceThereAreNoCalendars) {
  // An empty folder setting and an unreachable session bus leave no calendar source at all.
  // Permission is still reported as granted, and both lists are empty. The question uses excluded
  // rather than selected.
  RecorderProcess recorder({{"QUILLET_CALENDAR_DIR", ""},
                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillet-test/session"}});
  recorder.send(R"({"cmd":"calendars","excluded":[]})");
  EXPECT_EQ(recorder.next_message(),
            json::parse(R"({"type":"calendars","permission":"granted","calendars":[],"events":[]})"));
  recorder.close_stdin();
  EXPECT_EQ(recorder.wait_exit(), 0);
}

}  // namespace
}  // namespace quillet::recorder::testing
