// The "calendars" question of the real program against the desktop's calendar
// service: a private session bus with its own source registry, in a fresh home
// folder that holds one local calendar. The test runs this program again as a
// stage inside that session.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "QuilletRecorder/eds_calendars.h"
#include "support/daemons.h"
#include "support/ics_time.h"
#include "support/recorder_process.h"

namespace quillet::recorder::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kStageVariable = "QUILLET_EDS_STAGE";

std::string self_path() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string text_of(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A local calendar "Work": a meeting in an hour, and a daily series of five
// from two hours on whose second occurrence moved half an hour later and whose
// third was cancelled. Times are whole minutes, so that the answer's times match.
void write_calendar(const fs::path& home, time_t now) {
  fs::create_directories(home / "config/evolution/sources");
  fs::create_directories(home / "data/evolution/calendar/work-cal");
  std::ofstream(home / "config/evolution/sources/work-cal.source")
      << "[Data Source]\nDisplayName=Work\nEnabled=true\nParent=local-stub\n\n"
         "[Calendar]\nBackendName=local\nColor=#3465A4\nSelected=true\n";
  const time_t series = now + 7200;
  std::ofstream(home / "data/evolution/calendar/work-cal/calendar.ics")
      << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//quillet tests//EN\r\n"
      << "BEGIN:VEVENT\r\nUID:review\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:Design review\r\n"
      << "DTSTART:" << ics_time(now + 3600) << "\r\nDTEND:" << ics_time(now + 5400)
      << "\r\nLOCATION:https://meet.google.com/abc-defg-hij\r\nEND:VEVENT\r\n"
      << "BEGIN:VEVENT\r\nUID:standup\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:Standup\r\n"
      << "DTSTART:" << ics_time(series) << "\r\nDTEND:" << ics_time(series + 900)
      << "\r\nRRULE:FREQ=DAILY;COUNT=5\r\nEXDATE:" << ics_time(series + 2 * 86400) << "\r\nEND:VEVENT\r\n"
      << "BEGIN:VEVENT\r\nUID:standup\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:Standup (moved)\r\n"
      << "RECURRENCE-ID:" << ics_time(series + 86400) << "\r\nDTSTART:" << ics_time(series + 86400 + 1800)
      << "\r\nDTEND:" << ics_time(series + 86400 + 2700) << "\r\nEND:VEVENT\r\n"
      << "END:VCALENDAR\r\n";
}

TEST(EdsCalendarsTest, AnswersFromTheCalendarServiceWithSeriesExpanded) {
  if (std::getenv(kStageVariable)) GTEST_SKIP();
  TempDir dir;
  const fs::path home = dir.path();
  const time_t now = std::time(nullptr) / 60 * 60;
  write_calendar(home, now);
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  // The session runs the registry and then this program's stage; the calendar
  // factory is started by the bus when the program opens the calendar.
  const std::string h = home.string();
  std::ofstream(home / "session.sh") << "/usr/libexec/evolution-source-registry &\n"
                                     << "\"" << self_path()
                                     << "\" --gtest_filter=EdsCalendarsStage.* >'" << h << "/stage.log' 2>&1\n";
  const std::string command = "env HOME='" + h + "' XDG_CONFIG_HOME='" + h + "/config' XDG_DATA_HOME='" + h +
                              "/data' XDG_CACHE_HOME='" + h + "/cache' XDG_RUNTIME_DIR='" + h + "/run' " +
                              kStageVariable + "=" + std::to_string(now) + " timeout 60 dbus-run-session -- sh '" +
                              h + "/session.sh' >'" + h + "/session.log' 2>&1";
  std::system(command.c_str());
  ASSERT_TRUE(fs::exists(home / "answer.json")) << text_of(home / "stage.log") << text_of(home / "session.log");
  const json answer = json::parse(text_of(home / "answer.json"));

  EXPECT_EQ(answer["permission"], "granted");
  json work;
  for (const auto& calendar : answer["calendars"]) {
    if (calendar["id"] == "work-cal") work = calendar;
  }
  EXPECT_EQ(work, json::parse(R"({"id":"work-cal","name":"Work","source":"On This Computer","color":"#3465a4"})"));

  // Only the chosen calendar's events, by start; the moved occurrence at its new
  // time, the cancelled one gone, every occurrence of the series under one key.
  const time_t series = now + 7200;
  const std::vector<std::pair<std::string, time_t>> expected = {
      {"Design review", now + 3600},       {"Standup", series},
      {"Standup (moved)", series + 88200}, {"Standup", series + 3 * 86400},
      {"Standup", series + 4 * 86400}};
  ASSERT_EQ(answer["events"].size(), expected.size()) << answer.dump(1);
  tm parts{};
  for (size_t i = 0; i < expected.size(); ++i) {
    const json& event = answer["events"][i];
    char at[32];
    gmtime_r(&expected[i].second, &parts);
    strftime(at, sizeof at, "%Y-%m-%dT%H:%M:%SZ", &parts);
    EXPECT_EQ(event["title"], expected[i].first) << i;
    EXPECT_EQ(event["scheduledAt"], at) << i;
    EXPECT_EQ(event["calendarId"], "work-cal");
    EXPECT_EQ(event.contains("series"), i > 0) << i;
    if (i > 1) {
      EXPECT_EQ(event["series"], answer["events"][1]["series"]) << i;
    }
  }
  EXPECT_EQ(answer["events"][0]["link"], "https://meet.google.com/abc-defg-hij");
  EXPECT_EQ(answer["events"][1]["lengthMin"], 15);
}

// Inside the private session: waits for the registry, asks the program once and
// keeps its answer for the test above.
TEST(EdsCalendarsStage, AskTheProgram) {
  if (!std::getenv(kStageVariable)) GTEST_SKIP();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!calendar_service_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(calendar_service_running());
  RecorderProcess recorder(std::map<std::string, std::string>{{"QUILLET_CALENDAR_DIR", ""}});
  recorder.send(R"({"cmd":"calendars","selected":["work-cal"]})");
  auto answer = recorder.next_message(40s);
  ASSERT_TRUE(answer) << recorder.stderr_text();
  ASSERT_EQ((*answer)["type"], "calendars");
  std::ofstream(fs::path(std::getenv("HOME")) / "answer.json") << answer->dump();
  recorder.close_stdin();
  EXPECT_EQ(recorder.wait_exit(), 0);
}

}  // namespace
}  // namespace quillet::recorder::testing
