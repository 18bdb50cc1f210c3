// The calendar view against the stand-in server, with the scripted fake
// recorder answering "calendars" and a clock of the test's own.
#include "app/session.h"
#include "awareness/calendar.h"
#include "commands/builtin.h"
#include "commands/dispatcher.h"
#include "server_fixture.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

namespace quillet::test {
namespace {

using json::Value;
using namespace std::chrono_literals;

// Keys are "ee" and four hex digits: event 3 is "ee0003", event 119 is "ee0077"; notes are seeded
// and events found by these keys.
std::string event_key(int i) { return fmt::format("ee{:04x}", i); }

// Every event is in calendar "work" with one fixed start and 30 minutes; its notes start with the
// line "Agenda", which the meeting-note tests expect as the invitation.
Value event_json(int i) {
  return Value{{"key", event_key(i)}, {"calendarId", "work"}, {"title", fmt::format("Meeting {}", i)},
               {"scheduledAt", "2026-03-01T09:30:00Z"}, {"lengthMin", 30},
               {"link", "https://meet.example/x"}, {"notes", "Agenda\nJoin Zoom Meeting\nID 1"}};
}

class CalendarTest : public ServerTest {
 protected:
  // The calendar reads its time through `now()`, so `advance` ages the cache without waiting.
  CalendarTest() : calendar([this] { return now(); }) {}

  // Each test gets the fake recorder in "calendars" mode, logging its command lines to one file
  // and replying from another; the default reply grants permission with no calendars and no
  // events.
  void SetUp() override {
    setenv("QUILLET_RECORDER", QUILLET_FAKE_RECORDER, 1);
    setenv("FAKE_RECORDER_MODE", "calendars", 1);
    setenv("FAKE_RECORDER_LOG", log_path().c_str(), 1);
    setenv("FAKE_RECORDER_ANSWER", answer_path().c_str(), 1);
    answer(Value{{"type", "calendars"}, {"permission", "granted"}, {"calendars", Value::array()}, {"events", Value::array()}});
  }
  // Unsetting these keeps later tests in the process from inheriting the fake recorder.
  void TearDown() override {
    for (const char* name : {"QUILLET_RECORDER", "FAKE_RECORDER_MODE", "FAKE_RECORDER_LOG", "FAKE_RECORDER_ANSWER"})
      unsetenv(name);
  }

  std::string log_path() { return (fx.dir.path() / "recorder.log").string(); }
  std::string answer_path() { return (fx.dir.path() / "answer.json").string(); }
  // Overwrites the reply file with one JSON line; later recorder runs answer with it.
  void answer(const Value& line) { std::ofstream(answer_path()) << line.dump() << '\n'; }
  // `n` events keyed 0 to n-1 in two calendars, "work" and "home"; the "extra" member on "work"
  // must not reach the snapshot, which carries only id, name and hidden.
  void answer_events(int n) {
    Value events = Value::array();
    for (int i = 0; i < n; ++i) events.push_back(event_json(i));
    answer(Value{{"type", "calendars"},
                 {"permission", "granted"},
                 // A member the protocol does not name is not passed on.
                 {"calendars", {Value{{"id", "work"}, {"name", "Work"}, {"extra", {{"a", Value::array()}}}},
                                Value{{"id", "home"}, {"name", "Home"}}}},
                 {"events", events}});
  }
  // The command lines the recorder got, one per process started.
  std::vector<std::string> recorder_lines() {
    std::vector<std::string> lines;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Turns calendars on in the settings with those hidden ids, without starting a recorder.
  void connect(std::vector<std::string> hidden = {}) {
    fx.state->with_settings([&](settings::Settings& s) {
      s.calendars = true;
      s.hidden_calendars = hidden;
    });
  }
  // `request` asks the recorder to request permission and `fresh` skips the cached snapshot; a
  // failed load fails the test and yields an empty snapshot so the test can go on.
  calendar::Snapshot load(bool request = false, bool fresh = false) {
    auto snapshot = fx.run(calendar.load(*fx.app, request, fresh));
    EXPECT_TRUE(snapshot) << snapshot.error().display();
    return snapshot ? *snapshot : calendar::Snapshot{};
  }
  // Note searches have a query string; fetches of one note go to "/api/notes/" and are not counted
  // here.
  std::vector<nlohmann::json> searches() { return requests_to("/api/notes?"); }
  // The requests with that method to paths that begin with `prefix`.
  std::size_t sent(const std::string& method, const std::string& prefix) {
    std::size_t n = 0;
    // The comparison is 0 or 1, so this counts matching requests.
    for (const auto& r : requests_to(prefix)) n += r["method"] == method;
    return n;
  }
  // Puts a meeting note for that calendar key into the user's library.
  std::string seed_note(const std::string& key, std::optional<std::string> status = std::nullopt) {
    nlohmann::json data{{"calendarKey", key}};
    if (status) data["status"] = *status;
    auto change = server.put_note({{"email", email}, {"note", {{"type", "meeting"}, {"text", ""}, {"data", data}}}});
    return change["noteId"];
  }

  std::chrono::steady_clock::time_point now() {
    std::lock_guard lock(clock_mutex);
    return clock;
  }
  void advance(std::chrono::seconds by) {
    std::lock_guard lock(clock_mutex);
    clock += by;
  }

  std::mutex clock_mutex;
  // The clock starts an hour after its epoch, so stepping back 100 s in the reuse test still lands
  // after the epoch.
  std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};
  calendar::Calendar calendar;
};

// Calendars off in the settings: the reply is permission "off" with empty lists, and no recorder
// runs.
TEST_F(CalendarTest, NotConnectedIsOffWithoutAskingAnyone) {
  sign_in(email);
  auto snapshot = load();
  EXPECT_EQ(calendar::snapshot_reply(snapshot),
            (Value{{"permission", "off"}, {"calendars", Value::array()}, {"events", Value::array()}}));
  EXPECT_TRUE(recorder_lines().empty());

  // Connected but signed out: refused before any recorder starts.
  connect();
  // Connected but signed out, the load fails as Unauthorized.
  session::sign_out(*fx.app);
  auto refused = fx.run(calendar.load(*fx.app, false, false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, error::IpcError::Kind::Unauthorized);
  EXPECT_TRUE(recorder_lines().empty());
}

TEST_F(CalendarTest, ASnapshotIsReusedFor45Seconds) {
  sign_in(email);
  connect({"home", "gone"});
  answer_events(2);
  auto first = load();
  ASSERT_EQ(recorder_lines().size(), 1u);
  // Hidden ids go as "excluded" in settings order, even "gone", which no calendar has.
  EXPECT_EQ(recorder_lines()[0],
            R"({"cmd":"calendars","excluded":["home","gone"],"meetingsOnly":true,"request":false,"selected":[]})");
  EXPECT_EQ(first.permission, "granted");
  ASSERT_EQ(first.calendars.size(), 2u);
  EXPECT_EQ(first.calendars[0], (Value{{"id", "work"}, {"name", "Work"}, {"hidden", false}}));
  // "home" is in the hidden list, so it is marked hidden.
  EXPECT_EQ(first.calendars[1]["hidden"], true);
  ASSERT_EQ(first.events.size(), 2u);

  // Ten seconds on, the cached snapshot answers: still one recorder run.
  advance(10s);
  EXPECT_EQ(load().events.size(), 2u);
  EXPECT_EQ(recorder_lines().size(), 1u);

  // A fresh load asks again; so does any load 46 s after the last one.
  load(false, true);
  EXPECT_EQ(recorder_lines().size(), 2u);
  advance(46s);
  load();
  EXPECT_EQ(recorder_lines().size(), 3u);
  load();
  EXPECT_EQ(recorder_lines().size(), 3u);

  // A clock that goes back counts as no time passed.
  advance(-100s);
  load();
  EXPECT_EQ(recorder_lines().size(), 3u);
  // Dropping the cache makes the next load ask again: run four.
  calendar.forget();
  load();
  EXPECT_EQ(recorder_lines().size(), 4u);
}

TEST_F(CalendarTest, MeetingNotesAreLookedUpInBatchesOfFifty) {
  sign_in(email);
  connect();
  // 120 events are searched in batches of 50, 50 and 20.
  answer_events(120);
  // Event 3 gets one open note and one marked "done"; event 119 gets only a "done" one.
  std::string open = seed_note(event_key(3));
  std::string recorded = seed_note(event_key(3), "done");
  std::string only_recorded = seed_note(event_key(119), "done");
  server.clear_requests();

  auto snapshot = load();
  auto asked = searches();
  ASSERT_EQ(asked.size(), 3u);
  std::size_t sizes[] = {50, 50, 20};
  for (std::size_t i = 0; i < 3; ++i) {
    std::string path = asked[i]["path"];
    EXPECT_TRUE(path.starts_with("/api/notes?type=meeting&limit=100&")) << path;
    std::size_t keys = 0;
    // Each batch's keys appear once each as "l.calendarKey=" in the query, so counting them gives
    // the batch size.
    for (auto at = path.find("l.calendarKey="); at != std::string::npos; at = path.find("l.calendarKey=", at + 1)) ++keys;
    EXPECT_EQ(keys, sizes[i]);
  }
  ASSERT_EQ(snapshot.events.size(), 120u);
  // Event 3 takes the open note's id and counts as recorded because of its "done" note.
  EXPECT_EQ(snapshot.events[3].note_id, open);
  EXPECT_TRUE(snapshot.events[3].recorded);
  // With only a "done" note, event 119 still takes that note's id.
  EXPECT_EQ(snapshot.events[119].note_id, only_recorded);
  EXPECT_EQ(snapshot.events[0].note_id, std::nullopt);
  EXPECT_FALSE(snapshot.events[0].recorded);
  (void)recorded;
}

TEST_F(CalendarTest, AFailedLookupLeavesNoNoteIdsAndIsStillCached) {
  sign_in(email);
  connect();
  answer_events(120);
  seed_note(event_key(3));  // found by the first search, which succeeds
  server.clear_requests();
  // The first note search succeeds and every later one answers 500.
  server.add_fault({{"path", "/api/notes"}, {"method", "GET"}, {"after", 1}, {"status", 500}});

  auto snapshot = load();
  // The second search fails and stops the lookup; even the note the first search found is dropped,
  // so every event has no note id.
  EXPECT_EQ(searches().size(), 2u);  // the third is not sent
  ASSERT_EQ(snapshot.events.size(), 120u);
  for (const auto& event : snapshot.events) EXPECT_EQ(event.note_id, std::nullopt) << event.key;

  // The snapshot is cached despite the failed lookup: no second recorder run.
  advance(10s);
  load();
  EXPECT_EQ(recorder_lines().size(), 1u);
}

TEST_F(CalendarTest, AGrantedRequestConnectsTheCalendars) {
  sign_in(email);
  fx.shell.clear();
  // Calendars are off here; the granted request turns them on, saves the settings file and sends
  // one "settings-changed".
  auto snapshot = load(/*request=*/true, true);
  EXPECT_EQ(snapshot.permission, "granted");
  EXPECT_EQ(recorder_lines().at(0),
            R"({"cmd":"calendars","excluded":[],"meetingsOnly":true,"request":true,"selected":[]})");
  EXPECT_TRUE(fx.state->settings().calendars);
  EXPECT_TRUE(settings::Settings::load(fx.state->settings_path()).calendars);
  ASSERT_EQ(fx.shell.events("settings-changed").size(), 1u);
  EXPECT_EQ(fx.shell.events("settings-changed")[0]["calendars"], true);

  // Denied, or no permission at all, changes nothing.
  fx.state->with_settings([](settings::Settings& s) { s.calendars = false; });
  // A reply with no permission member reads as "denied", and calendars stay off.
  answer(Value{{"type", "calendars"}});
  EXPECT_EQ(load(true, true).permission, "denied");
  EXPECT_FALSE(fx.state->settings().calendars);
}

TEST_F(CalendarTest, HidingAndDisconnectingDropTheCache) {
  sign_in(email);
  connect({"a", "b"});
  load();
  auto hidden = [&] { return fx.state->settings().hidden_calendars; };

  // An id of 1001 characters is refused as NotFound and the cache is kept; 1000 characters is
  // accepted below.
  EXPECT_EQ(calendar.set_hidden(*fx.app, std::string(1001, 'x'), true).error().kind, error::IpcError::Kind::NotFound);
  load();
  EXPECT_EQ(recorder_lines().size(), 1u);  // nothing changed, the cache stays

  ASSERT_TRUE(calendar.set_hidden(*fx.app, "a", true));
  // Hiding "a", already hidden, moves it to the end: {"a","b"} becomes {"b","a"}; unhiding "b"
  // then leaves {"a", the long id}.
  EXPECT_EQ(hidden(), (std::vector<std::string>{"b", "a"}));
  ASSERT_TRUE(calendar.set_hidden(*fx.app, std::string(1000, 'x'), true));
  ASSERT_TRUE(calendar.set_hidden(*fx.app, "b", false));
  EXPECT_EQ(hidden(), (std::vector<std::string>{"a", std::string(1000, 'x')}));
  EXPECT_EQ(settings::Settings::load(fx.state->settings_path()).hidden_calendars, hidden());
  load();
  // Each change dropped the cache, so this load runs the recorder a second time.
  EXPECT_EQ(recorder_lines().size(), 2u);

  fx.shell.clear();
  // Disconnecting empties the hidden list, turns calendars off and sends one "settings-changed";
  // connecting again makes the next load ask anew.
  ASSERT_TRUE(calendar.disconnect(*fx.app));
  EXPECT_TRUE(hidden().empty());
  EXPECT_FALSE(fx.state->settings().calendars);
  ASSERT_EQ(fx.shell.events("settings-changed").size(), 1u);
  connect();
  load();
  EXPECT_EQ(recorder_lines().size(), 3u);
}

TEST_F(CalendarTest, SettingsThatCannotBeSavedStayAsTheyWere) {
  sign_in(email);
  connect({"a"});
  // A folder where the settings file goes: every save fails.
  const auto path = fx.state->settings_path();
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  fx.shell.clear();

  EXPECT_FALSE(calendar.set_hidden(*fx.app, "b", true));
  EXPECT_FALSE(calendar.disconnect(*fx.app));
  // Both calls failed, and the settings in memory stay as they were, with no event sent.
  EXPECT_TRUE(fx.state->settings().calendars);
  EXPECT_EQ(fx.state->settings().hidden_calendars, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(fx.shell.events("settings-changed").empty());
  std::filesystem::remove(path);
}

TEST_F(CalendarTest, AFailedLookupMakesNoSecondMeetingNote) {
  sign_in(email);
  connect();
  answer_events(1);
  const auto kept = seed_note(event_key(0));
  server.clear_requests();
  // Every note search answers 500.
  server.add_fault({{"path", "/api/notes"}, {"method", "GET"}, {"status", 500}});

  // The search fails: the event's note is unknown, so none is made.
  auto failed = fx.run(calendar.meeting_note(*fx.app, event_key(0)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, error::IpcError::Kind::Server);
  EXPECT_EQ(sent("POST", "/api/notes"), 0u);

  // Tried again, the search answers and the note it had is the one.
  auto again = fx.run(calendar.meeting_note(*fx.app, event_key(0)));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->id, kept);
  EXPECT_EQ(sent("POST", "/api/notes"), 0u);
}

TEST_F(CalendarTest, MeetingNoteIsMadeOnceAndThenKeptInStep) {
  sign_in(email);
  connect();
  answer_events(2);
  auto made = fx.run(calendar.meeting_note(*fx.app, event_key(1)));
  ASSERT_TRUE(made) << made.error().display();
  ASSERT_TRUE(made->data);
  EXPECT_EQ((*made->data)["title"], "Meeting 1");
  // The invitation is "Agenda" from the notes text of `event_json`.
  EXPECT_EQ((*made->data)["invitation"], "Agenda");
  EXPECT_EQ((*made->data)["calendarKey"], event_key(1));
  EXPECT_EQ(sent("POST", "/api/notes"), 1u);

  // Unchanged: found by the search, fetched, nothing written.
  server.clear_requests();
  // Unchanged: one fetch of the found note, and no POST or PATCH.
  auto again = fx.run(calendar.meeting_note(*fx.app, event_key(1)));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->id, made->id);
  EXPECT_EQ(sent("GET", "/api/notes/"), 1u);
  EXPECT_EQ(sent("POST", "/api/notes"), 0u);
  EXPECT_EQ(sent("PATCH", "/api/notes/"), 0u);

  // The calendar renames the meeting: the note follows with one PATCH.
  auto events = event_json(1);
  events["title"] = "Renamed";
  // This reply has only the renamed event and no calendars; the note's title follows with one
  // PATCH.
  answer(Value{{"type", "calendars"}, {"permission", "granted"}, {"events", {events}}});
  server.clear_requests();
  auto renamed = fx.run(calendar.meeting_note(*fx.app, event_key(1)));
  ASSERT_TRUE(renamed);
  EXPECT_EQ((*renamed->data)["title"], "Renamed");
  EXPECT_EQ(sent("PATCH", "/api/notes/"), 1u);

  // An unknown key: nothing is made.
  server.clear_requests();
  // "ffff" is no event's key, so the call fails as NotFound and nothing is written.
  auto unknown = fx.run(calendar.meeting_note(*fx.app, "ffff"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, error::IpcError::Kind::NotFound);
  EXPECT_EQ(sent("POST", "/api/notes"), 0u);
  EXPECT_EQ(sent("PATCH", "/api/notes/"), 0u);
}

TEST_F(CalendarTest, TwoCallersOfOneEventShareOneNote) {
  sign_in(email);
  connect();
  answer_events(1);
  // The POST is held 300 ms, so the second call runs while the first is still making the note;
  // both get the same id from one POST.
  server.add_fault({{"path", "/api/notes"}, {"method", "POST"}, {"delayMs", 300}});
  auto ask = [&] {
    return asio::co_spawn(fx.runtime->executor(), calendar.meeting_note(*fx.app, event_key(0)), asio::use_future);
  };
  auto first = ask();
  auto second = ask();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, b->id);
  EXPECT_EQ(sent("POST", "/api/notes"), 1u);
}

// The real recorder over a folder of .ics files: hidden calendars are
// listed but their events left out, and an event becomes a meeting note.
TEST_F(CalendarTest, TheRealRecorderAnswersFromCalendarFiles) {
  auto folder = fx.dir.path() / "calendars";
  std::filesystem::create_directories(folder);
  // Formats a time as UTC in the iCalendar basic form.
  auto ics_time = [](std::time_t t) {
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return std::string(text);
  };
  auto calendar_file = [&](const std::string& id, const std::string& name, const std::string& title,
                           const std::string& description) {
    std::time_t start = std::time(nullptr) + 3600;
    std::ofstream(folder / (id + ".ics"))
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:" << name << "\r\nBEGIN:VEVENT\r\nUID:" << id
        << "-1\r\nSUMMARY:" << title << "\r\nDTSTART:" << ics_time(start) << "\r\nDTEND:" << ics_time(start + 1800)
        << "\r\nDESCRIPTION:" << description << "\r\nLOCATION:https://meet.google.com/abc-defg-hij\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  // The description's "\\n" is the iCalendar escape for a line break, so its first line is
  // "Agenda".
  calendar_file("work", "Work", "Design review", "Agenda\\n\\nJoin Zoom Meeting\\nID 123");
  calendar_file("home", "Home", "Dentist", "Bring card");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::optional<std::string> saved_bus = bus ? std::optional<std::string>(bus) : std::nullopt;
  setenv("QUILLET_RECORDER", QUILLET_RECORDER_BINARY, 1);
  setenv("QUILLET_CALENDAR_DIR", folder.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillet-test/session", 1);  // no desktop calendars

  sign_in(email);
  connect({"home"});
  auto snapshot = load();
  ASSERT_EQ(snapshot.calendars.size(), 2u);
  // Both calendars are listed, hidden only for "home", whose "Dentist" event is left out.
  for (const auto& c : snapshot.calendars) EXPECT_EQ(c["hidden"], c["id"] == "home") << c;
  ASSERT_EQ(snapshot.events.size(), 1u);
  EXPECT_EQ(snapshot.events[0].title, "Design review");
  // 1800 s from start to end is 30 minutes.
  EXPECT_EQ(snapshot.events[0].length_min, 30);

  auto note = fx.run(calendar.meeting_note(*fx.app, snapshot.events[0].key));
  ASSERT_TRUE(note) << note.error().display();
  EXPECT_EQ((*note->data)["invitation"], "Agenda");
  // The link comes from the event's LOCATION line.
  EXPECT_EQ((*note->data)["link"], "https://meet.google.com/abc-defg-hij");
  EXPECT_EQ(load().events[0].note_id, note->id);

  unsetenv("QUILLET_CALENDAR_DIR");
  if (saved_bus) {
    setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus->c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

// The four commands as the pages call them, through the program's calendar.
TEST_F(CalendarTest, CommandsAnswerThePages) {
  // A dispatcher with every built-in command, called as a page would; each call blocks on a
  // promise that the reply's success or failure callback fills.
  dispatcher::Dispatcher dispatcher(fx.runtime->executor());
  builtin_commands::register_all(dispatcher, [this]() -> App& { return *fx.app; });
  auto call = [&](std::string name, Value args) {
    std::promise<std::pair<bool, Value>> answer;
    dispatcher::Call c{std::move(name), std::move(args), {"settings"},
                       dispatcher::Reply([&](const Value& v) { answer.set_value({true, v}); },
                                         [&](const Value& v) { answer.set_value({false, v}); })};
    EXPECT_TRUE(dispatcher.invoke(std::move(c)));
    return answer.get_future().get();
  };
  sign_in(email);
  calendar::forget();
  answer_events(1);

  // The settings start with calendars off, so the first snapshot is "off".
  EXPECT_EQ(call("calendar_snapshot", Value::object()).second["permission"], "off");
  auto granted = call("calendar_snapshot", Value{{"request", true}});
  ASSERT_TRUE(granted.first) << granted.second;
  EXPECT_EQ(granted.second["calendars"][0]["hidden"], false);
  EXPECT_EQ(granted.second["events"][0]["key"], event_key(0));
  // Pages get a null note id and no notes text for the event.
  EXPECT_EQ(granted.second["events"][0]["noteId"], nullptr);
  EXPECT_FALSE(granted.second["events"][0].contains("notes"));

  auto note = call("calendar_meeting", Value{{"key", event_key(0)}});
  ASSERT_TRUE(note.first) << note.second;
  EXPECT_EQ(note.second["data"]["calendarKey"], event_key(0));
  EXPECT_EQ(call("calendar_snapshot", Value::object()).second["events"][0]["noteId"], note.second["id"]);
  // A failed call answers with only the error kind.
  EXPECT_EQ(call("calendar_meeting", Value{{"key", "0000"}}).second, (Value{{"kind", "notFound"}}));

  // Hiding and disconnecting succeed with a null value; after disconnecting the snapshot is "off"
  // again.
  EXPECT_EQ(call("set_calendar_hidden", Value{{"id", "work"}, {"hidden", true}}), std::make_pair(true, Value()));
  EXPECT_EQ(call("calendar_snapshot", Value::object()).second["calendars"][0]["hidden"], true);
  EXPECT_EQ(call("disconnect_calendars", Value::object()), std::make_pair(true, Value()));
  EXPECT_EQ(call("calendar_snapshot", Value::object()).second["permission"], "off");
  calendar::forget();
}

}  // namespace
}  // namespace quillet::test
