// The real program with the real recorder over a folder of calendar files:
// a meeting of a connected calendar that begins in a minute is announced
// through the desktop's notification server.
#include "support/calendar_file.h"
#include "support/client.h"
#include "notification_server.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace quillet::e2e;
using namespace std::chrono_literals;

namespace {

TEST(MeetingStart, ACalendarMeetingAboutToBeginReachesTheNotificationServer) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("quillet-start-e2e-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::time_t start = std::time(nullptr) + 60;
  std::ofstream(folder / "work.ics") << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Work\r\nBEGIN:VEVENT\r\n"
                                        "UID:standup-1\r\nSUMMARY:Standup\r\nDTSTART:"
                                     << ics_stamp(start) << "\r\nDTEND:" << ics_stamp(start + 900)
                                     << "\r\nLOCATION:https://meet.google.com/abc-defg-hij\r\nEND:VEVENT\r\n"
                                        "END:VCALENDAR\r\n";

  ProgramRun run({{"QUILLET_RECORDER", QUILLET_RECORDER_PATH}, {"QUILLET_CALENDAR_DIR", folder.string()}});
  ASSERT_TRUE(run.session.ready());
  quillet::test::NotificationServer notification_server;
  ASSERT_TRUE(notification_server.ready());
  // The calendars are connected already.
  const std::filesystem::path data = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "app.quillet.companion";
  std::filesystem::create_directories(data);
  std::ofstream(data / "settings.json") << R"({"calendars": true})";

  ASSERT_TRUE(run.start()) << run.driver.last_error();
  ASSERT_TRUE(sign_in(run.driver, run.server, "ann@example.com"));

  // The start watch looks every 30 s; the meeting is within its window from
  // 30 s before its start.
  const std::string expected =
      "notify Quillet replaces 0: Standup is starting / Google Meet [default||join|Join and record] entry app.quillet.companion";
  std::vector<std::string> calls;
  for (auto until = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(250ms)) {
    calls = notification_server.calls();
    if (std::find(calls.begin(), calls.end(), expected) != calls.end()) break;
  }
  EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end()) << ::testing::PrintToString(calls);
  // Announced once.
  std::this_thread::sleep_for(31s);
  calls = notification_server.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), expected), 1) << ::testing::PrintToString(calls);
  std::filesystem::remove_all(folder);
}

}  // namespace
