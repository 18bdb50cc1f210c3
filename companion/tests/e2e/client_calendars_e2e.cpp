// The real program with the real recorder over a folder of calendar files, in
// one start: the settings window connects the calendars and lists them, hides
// one (kept in the settings file, and its events leave the calendar view) and
// disconnects them again; and the popover's list, cleared after a search that
// found nothing, never claims that there are no notes, and shows a note
// written on another device as the server's event stream tells of it.
#include "app/directories.h"
#include "support/calendar_file.h"
#include "support/client.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

using namespace quillet;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using e2e::click;
using e2e::ics_stamp;
using e2e::page_until;
using e2e::page_value;
using e2e::switch_to_page;

namespace {

// One calendar file with one meeting (an event with a meeting link) in two hours.
void write_calendar(const std::filesystem::path& file, const std::string& name, const std::string& meeting) {
  const std::time_t start = std::time(nullptr) + 7200;
  std::ofstream(file) << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:" << name
                      << "\r\nBEGIN:VEVENT\r\nUID:" << meeting << "-1\r\nSUMMARY:" << meeting
                      << "\r\nDTSTART:" << ics_stamp(start) << "\r\nDTEND:" << ics_stamp(start + 1800)
                      << "\r\nLOCATION:https://meet.google.com/abc-defg-hij\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

Json saved_settings(const e2e::Session& session) {
  std::ifstream file(session.home() + "/data/" + std::string(directories::kAppId) + "/settings.json");
  return Json::parse(file, nullptr, false);
}

// The page's "calendar_snapshot" answer, without asking for access.
Json snapshot(e2e::WebDriver& driver) {
  Json answer = driver.run_async(
      "window.__QUILLET__.invoke('calendar_snapshot', {request: false})"
      ".then((s) => done(typeof s === 'string' ? JSON.parse(s) : s), (e) => done({failed: String(e)}));");
  return answer;
}

std::vector<std::string> event_titles(const Json& snapshot) {
  std::vector<std::string> titles;
  for (const auto& event : snapshot.value("events", Json::array())) titles.push_back(event.value("title", ""));
  std::sort(titles.begin(), titles.end());
  return titles;
}

// The settings page's calendar rows as "name:shown", in name order.
const std::string kCalendarRows =
    "[...document.querySelectorAll('.calendars label.check')].map((l) => "
    "l.querySelector('span:last-child').textContent + ':' + l.querySelector('input').checked).sort().join('|')";

std::string checkbox_of(const std::string& label) {
  return "[...document.querySelectorAll('label.check')].find((l) => l.textContent === " + Json(label).dump() +
         ")?.querySelector('input')";
}

}  // namespace

TEST(ClientCalendars, ListedHiddenAndDisconnectedInSettingsAndAClearedSearchShowsTheNotes) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quillet-calendars-e2e-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  write_calendar(folder / "work.ics", "Work", "Planning");
  write_calendar(folder / "home.ics", "Home", "Dentist");

  e2e::ProgramRun run({{"QUILLET_RECORDER", QUILLET_RECORDER_PATH}, {"QUILLET_CALENDAR_DIR", folder.string()}});
  auto& driver = run.driver;
  const std::string email = "cal@example.com";
  e2e::seed_notes(run.server, email,
                  Json::array({{{"title", "Road map"}, {"text", "Ship the pages"}},
                               {{"title", "Standup"}, {"text", "Blocked on review"}}}));
  ASSERT_TRUE(run.start()) << driver.last_error();
  ASSERT_TRUE(e2e::sign_in(driver, run.server, email));
  // The pages' own English words.
  const std::string no_notes = "No notes yet";
  const std::string use_calendars = "Offer to record calendar meetings";

  // The popover: a search that finds nothing, then cleared. Every text the
  // list shows meanwhile is recorded; "No notes yet" must never be one.
  ASSERT_TRUE(page_until(driver, "document.querySelectorAll('.row').length === 2", 40s)) << e2e::page_text(driver);
  driver.run_async(
      "window.__emptyTexts = []; const list = document.querySelector('.list');"
      "new MutationObserver(() => { const e = list.querySelector('.empty'); if (e) window.__emptyTexts.push(e.textContent); })"
      ".observe(list, {childList: true, subtree: true, characterData: true}); done(true);");
  e2e::type(driver, "input.search", "zzz-nothing");
  ASSERT_TRUE(page_until(driver, "document.querySelector('.list .empty')?.textContent.includes('zzz-nothing')", 20s))
      << e2e::page_text(driver);
  e2e::type(driver, "input.search", "");
  ASSERT_TRUE(page_until(driver, "document.querySelectorAll('.row').length === 2", 20s)) << e2e::page_text(driver);
  const Json shown = page_value(driver, "window.__emptyTexts");
  EXPECT_EQ(std::count(shown.begin(), shown.end(), Json(no_notes)), 0) << shown.dump();
  EXPECT_FALSE(shown.empty()) << "the observer saw nothing";
  // A note written on another device arrives through the server's event
  // stream, well before the next 30 s sync pass.
  e2e::seed_notes(run.server, email, Json::array({{{"title", "From the phone"}, {"text", "Call the bank"}}}));
  EXPECT_TRUE(page_until(driver, "document.querySelectorAll('.row').length === 3", 15s)) << e2e::page_text(driver);

  // Settings: connecting lists both calendars of the folder, both shown.
  ASSERT_TRUE(page_until(driver, "document.querySelector('button[aria-label^=\"Settings\"]')", 20s));
  ASSERT_TRUE(click(driver, "button[aria-label^=\"Settings\"]"));
  ASSERT_TRUE(switch_to_page(driver, "settings.html"));
  const std::string connect = checkbox_of(use_calendars);
  ASSERT_TRUE(page_until(driver, connect, 20s)) << e2e::page_text(driver);
  EXPECT_EQ(page_value(driver, connect + ".checked"), Json(false));
  driver.run_async(connect + ".click(); done(true);");
  EXPECT_TRUE(page_until(driver, kCalendarRows + " === 'Home:true|Work:true'", 30s))
      << page_value(driver, kCalendarRows);
  EXPECT_TRUE(e2e::WebDriver::eventually([&] { return saved_settings(run.session).value("calendars", false); }, 10s));
  EXPECT_EQ(event_titles(snapshot(driver)), (std::vector<std::string>{"Dentist", "Planning"}));

  // Hiding Home is kept, and its meeting leaves the calendar view.
  driver.run_async(checkbox_of("Home") + ".click(); done(true);");
  EXPECT_TRUE(page_until(driver, kCalendarRows + " === 'Home:false|Work:true'", 30s))
      << page_value(driver, kCalendarRows);
  EXPECT_EQ(saved_settings(run.session).value("hiddenCalendars", Json()), Json::array({"home"}));
  EXPECT_EQ(event_titles(snapshot(driver)), std::vector<std::string>{"Planning"});

  // Disconnecting: off and nothing hidden in the file, the list gone, and the
  // view answers "off" without calendars.
  driver.run_async(connect + ".click(); done(true);");
  EXPECT_TRUE(page_until(driver, "!document.querySelector('.calendars') && !(" + connect + ").checked", 20s));
  EXPECT_TRUE(e2e::WebDriver::eventually([&] { return !saved_settings(run.session).value("calendars", true); }, 10s));
  EXPECT_EQ(saved_settings(run.session).value("hiddenCalendars", Json()), Json::array());
  EXPECT_EQ(snapshot(driver), (Json{{"permission", "off"}, {"calendars", Json::array()}, {"events", Json::array()}}));
  std::filesystem::remove_all(folder);
}
