// The two 30 s meeting loops against the stand-in server, each pass run at a
// moment of the test's choosing: the planned meetings over the server's
// horizon and the calendar start watch over the scripted recorder's events;
// and the meeting that a call is offered into, looked up among both.
#include "awareness/calendar.h"
#include "awareness/call_prompt.h"
#include "awareness/calendar_start.h"
#include "app/session.h"
#include "awareness/planned.h"
#include "server_fixture.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace quillet::test {
namespace {

using json::Value;
using namespace std::chrono_literals;

// A pass's moment: the wall clock at `utc` in UTC, and the monotonic clock
// the same number of seconds after a fixed origin, so that moving one moves both.
awareness::Moment moment_at(const char* utc, int32_t offset_minutes = 0) {
  auto wall = base::DateTime::parse(utc).value();
  return {wall, std::chrono::steady_clock::time_point(std::chrono::seconds(wall.unix_seconds())), offset_minutes};
}

// The gate's three checks, each a flag the test sets.
struct GateFlags {
  std::atomic<bool> desktop{false};
  std::atomic<bool> call{false};
  std::atomic<bool> lock_elsewhere{false};
  awareness::WatchGate gate() {
    return {[this] { return desktop.load(); }, [this] { return call.load(); },
            [this] { return lock_elsewhere.load(); }};
  }
};

// A meeting note on the server whose data holds `data` (merged over a
// scheduledAt and a title): a row of the horizon on its day.
std::string put_planned_note(quillet::testing::TestServer& server, const std::string& email,
                             const std::string& scheduled_at, nlohmann::json data = nlohmann::json::object()) {
  data["scheduledAt"] = scheduled_at;
  if (!data.contains("title")) data["title"] = " Standup ";
  auto change = server.put_note({{"email", email}, {"note", {{"type", "meeting"}, {"text", ""}, {"data", data}}}});
  return change["noteId"];
}

class PlannedLoopTest : public ServerTest {
 protected:
  void SetUp() override { sign_in(email); }

  std::string planned_note(const std::string& scheduled_at, nlohmann::json data = nlohmann::json::object()) {
    return put_planned_note(server, email, scheduled_at, std::move(data));
  }
  void pass_at(const char* utc, int32_t offset_minutes = 0) {
    fx.run(watch.pass(*fx.app, moment_at(utc, offset_minutes)));
  }
  std::vector<std::string> horizon_days() {
    std::vector<std::string> days;
    for (const auto& r : requests_to("/api/notes/horizon")) days.push_back(r["path"].get<std::string>().substr(18));
    return days;
  }

  GateFlags flags;
  planned::PlannedWatch watch{flags.gate()};
};

TEST_F(PlannedLoopTest, AMeetingIsAnnouncedOnceAsItBeginsAndTheHorizonIsReadEveryTwoMinutes) {
  const std::string id = planned_note(
      "2026-03-02T09:05:00+01:00",
      {{"link", "https://acme.zoom.us/j/1"}, {"participants", {{{"name", "Ann Lee"}}, {{"email", "bob@x.org"}}}}});
  // Passes 30 s apart in the zone +01:00, from 09:03:00 to 09:08:00 local time.
  for (int second = 0; second <= 300; second += 30) {
    auto wall = base::DateTime::from_unix(base::DateTime::parse("2026-03-02T08:03:00Z")->unix_seconds() + second);
    fx.run(watch.pass(*fx.app, {wall, std::chrono::steady_clock::time_point(std::chrono::seconds(second)), 60}));
    // Announced by the pass at 09:04:30, and only then.
    EXPECT_EQ(fx.shell.notifications().size(), second < 90 ? 0u : 1u) << second;
    // Read at 0 s, 120 s and 240 s.
    EXPECT_EQ(horizon_days().size(), static_cast<std::size_t>(second / 120 + 1)) << second;
  }
  ASSERT_EQ(fx.shell.notifications().size(), 1u);
  EXPECT_EQ(fx.shell.notifications()[0],
            (Value{{"kind", "starts"}, {"title", "Standup is starting"}, {"body", "Zoom \u00b7 Ann, bob"}, {"id", id}}));
  // For the local date.
  EXPECT_EQ(horizon_days(), (std::vector<std::string>{"?today=2026-03-02", "?today=2026-03-02", "?today=2026-03-02"}));
  EXPECT_EQ(requests_to("/api/notes/" + id).size(), 1u);
  EXPECT_EQ(fx.shell.notifications_on_workers(), 0);  // posted from the pool for blocking work
}

TEST_F(PlannedLoopTest, RecordedTrashedAndCalendarMeetingsAreLeftOut) {
  const std::string recorded = planned_note("2026-03-02T10:00:00Z", {{"status", "done"}});
  const std::string of_calendar = planned_note("2026-03-02T10:00:00Z", {{"calendarKey", "k1"}, {"title", "  "}});
  fx.state->with_settings([](settings::Settings& s) { s.calendars = true; });
  pass_at("2026-03-02T10:00:00Z");
  EXPECT_TRUE(fx.shell.notifications().empty());
  // Each was tried once and is not fetched again within 3 hours.
  pass_at("2026-03-02T10:00:30Z");
  EXPECT_EQ(requests_to("/api/notes/" + recorded).size(), 1u);
  EXPECT_EQ(requests_to("/api/notes/" + of_calendar).size(), 1u);

  // With calendars off, the calendar's meeting is announced here; its blank
  // label gives "Record Meeting".
  fx.state->with_settings([](settings::Settings& s) { s.calendars = false; });
  planned::PlannedWatch other{flags.gate()};
  fx.run(other.pass(*fx.app, moment_at("2026-03-02T10:01:00Z")));
  ASSERT_EQ(fx.shell.notifications().size(), 1u);
  EXPECT_EQ(fx.shell.notifications()[0]["id"], of_calendar);
  EXPECT_EQ(fx.shell.notifications()[0]["title"], "Record Meeting is starting");
  EXPECT_EQ(fx.shell.notifications()[0]["body"], "");

  // A row whose note is in the trash.
  auto trashed = server.put_note({{"email", email},
                                  {"note", {{"type", "meeting"}, {"text", ""}, {"deletedAt", "2026-03-01T00:00:00Z"}}}});
  const nlohmann::json row{{"kind", "meeting"}, {"daysAway", 0}, {"time", "11:00"}, {"noteId", trashed["noteId"]}};
  server.add_fault({{"path", "/api/notes/horizon"}, {"status", 200}, {"body", nlohmann::json{{"upcoming", {row}}}.dump()},
                    {"contentType", "application/json"}});
  planned::PlannedWatch third{flags.gate()};
  fx.run(third.pass(*fx.app, moment_at("2026-03-02T11:00:00Z")));
  EXPECT_EQ(requests_to("/api/notes/" + trashed["noteId"].get<std::string>()).size(), 1u);
  EXPECT_EQ(fx.shell.notifications().size(), 1u);
}

TEST_F(PlannedLoopTest, AFailedReadKeepsTheRowsAndANewDayReadsAgain) {
  planned_note("2026-03-02T10:00:00Z");
  planned_note("2026-03-03T00:01:00Z", {{"title", "Night shift"}});
  pass_at("2026-03-02T09:50:00Z");
  // From 120 s on, three reads fail; every pass tries again, the old rows stay.
  server.add_fault({{"path", "/api/notes/horizon"}, {"status", 503}, {"count", 3}});
  pass_at("2026-03-02T09:52:00Z");
  pass_at("2026-03-02T09:59:30Z");
  EXPECT_EQ(fx.shell.notifications().size(), 1u);  // from the rows of 09:50
  pass_at("2026-03-02T10:00:00Z");
  pass_at("2026-03-02T10:00:30Z");  // read again, successfully
  pass_at("2026-03-02T10:01:00Z");  // 30 s later: not read
  EXPECT_EQ(horizon_days().size(), 5u);

  // Midnight: the new date is read at once, 30 s after the last read.
  pass_at("2026-03-02T23:59:30Z");
  pass_at("2026-03-03T00:00:00Z");
  EXPECT_EQ(horizon_days(), (std::vector<std::string>{"?today=2026-03-02", "?today=2026-03-02", "?today=2026-03-02",
                                                      "?today=2026-03-02", "?today=2026-03-02", "?today=2026-03-02",
                                                      "?today=2026-03-03"}));
  pass_at("2026-03-03T00:00:30Z");
  ASSERT_EQ(fx.shell.notifications().size(), 2u);
  EXPECT_EQ(fx.shell.notifications()[1]["title"], "Night shift is starting");
}

TEST_F(PlannedLoopTest, PromptsOffOrAMeetingUnderWaySilenceTheLoop) {
  const std::string id = planned_note("2026-03-02T10:00:00Z");
  // Prompts off, or the desktop application running: nothing is asked.
  fx.state->with_settings([](settings::Settings& s) { s.call_prompt = false; });
  pass_at("2026-03-02T10:00:00Z");
  fx.state->with_settings([](settings::Settings& s) { s.call_prompt = true; });
  flags.desktop = true;
  pass_at("2026-03-02T10:00:00Z");
  flags.desktop = false;
  EXPECT_TRUE(horizon_days().empty());

  // In a call, or with the recording lock held elsewhere: read, not announced.
  flags.call = true;
  pass_at("2026-03-02T10:00:00Z");
  flags.call = false;
  flags.lock_elsewhere = true;
  pass_at("2026-03-02T10:00:30Z");
  flags.lock_elsewhere = false;
  EXPECT_EQ(horizon_days().size(), 1u);
  EXPECT_TRUE(requests_to("/api/notes/" + id).empty());
  EXPECT_TRUE(fx.shell.notifications().empty());
  pass_at("2026-03-02T10:01:00Z");
  EXPECT_EQ(fx.shell.notifications().size(), 1u);

  // Signed out: nothing.
  session::sign_out(*fx.app);
  planned::PlannedWatch other{flags.gate()};
  fx.run(other.pass(*fx.app, moment_at("2026-03-02T10:01:30Z")));
  EXPECT_EQ(horizon_days().size(), 1u);
}

// --- the calendar start watch ---

class StartWatchTest : public ServerTest {
 protected:
  StartWatchTest() : calendar([this] { return steady_now(); }), watch(calendar, flags.gate()) {}

  void SetUp() override {
    setenv("QUILLET_RECORDER", QUILLET_FAKE_RECORDER, 1);
    setenv("FAKE_RECORDER_MODE", "calendars", 1);
    setenv("FAKE_RECORDER_LOG", (fx.dir.path() / "recorder.log").c_str(), 1);
    setenv("FAKE_RECORDER_ANSWER", (fx.dir.path() / "answer.json").c_str(), 1);
    sign_in(email);
    fx.state->with_settings([](settings::Settings& s) { s.calendars = true; });
  }
  void TearDown() override {
    for (const char* name : {"QUILLET_RECORDER", "FAKE_RECORDER_MODE", "FAKE_RECORDER_LOG", "FAKE_RECORDER_ANSWER"})
      unsetenv(name);
  }

  void recorder_events(const std::vector<Value>& events) {
    Value answer{{"type", "calendars"}, {"permission", "granted"}, {"calendars", Value::array()}, {"events", events}};
    std::ofstream(fx.dir.path() / "answer.json") << answer.dump() << '\n';
  }
  std::size_t recorder_asked() {
    std::ifstream in(fx.dir.path() / "recorder.log");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  void pass_at(const char* utc) {
    auto at = moment_at(utc);
    {
      std::lock_guard lock(clock_mutex);
      steady = at.steady;
    }
    fx.run(watch.pass(*fx.app, at));
  }
  std::chrono::steady_clock::time_point steady_now() {
    std::lock_guard lock(clock_mutex);
    return steady;
  }

  std::mutex clock_mutex;
  std::chrono::steady_clock::time_point steady;
  GateFlags flags;
  calendar::Calendar calendar;
  calendar::StartWatch watch;
};

Value calendar_event(const std::string& key, const std::string& title, Value link = "https://acme.zoom.us/j/9") {
  Value event{{"key", key}, {"calendarId", "work"}, {"title", title}, {"scheduledAt", "2026-03-02T10:00:00Z"},
              {"lengthMin", 30}, {"participants", Value::array()}};
  if (!link.is_null()) event["link"] = link;
  return event;
}

TEST_F(StartWatchTest, AnEventIsAnnouncedOnceFromThirtySecondsBeforeItsStart) {
  Value team = calendar_event("aa01", "Team sync");
  for (const char* name : {"Ann Lee", "Bob", "Cid", "Dee", "Eve"}) team["participants"].push_back(Value{{"name", name}});
  recorder_events({team, calendar_event("aa02", "No link", nullptr), calendar_event("aa03", " \t ")});
  pass_at("2026-03-02T09:59:29Z");
  EXPECT_TRUE(fx.shell.notifications().empty());
  for (const char* at : {"2026-03-02T09:59:30Z", "2026-03-02T10:00:00Z", "2026-03-02T10:01:30Z",
                         "2026-03-02T10:02:00Z"}) {
    pass_at(at);
  }
  ASSERT_EQ(fx.shell.notifications().size(), 2u);
  EXPECT_EQ(fx.shell.notifications()[0], (Value{{"kind", "event"}, {"title", "Team sync is starting"},
                                                 {"body", "Zoom \u00b7 Ann, Bob, Cid +2"}, {"id", "aa01"}}));
  EXPECT_EQ(fx.shell.notifications()[1]["title"], "Record Meeting is starting");
  EXPECT_EQ(fx.shell.notifications_on_workers(), 0);
  // The 45 s cache serves the passes in between: asked at 09:59:29, 10:00:30 (none) and 10:01:30.
  EXPECT_EQ(recorder_asked(), 2u);
}

TEST_F(StartWatchTest, AReadyPreparationAddsItsHeadlineWithinThreeSeconds) {
  auto seed = [&](const std::string& key) {
    auto change = server.put_note({{"email", email},
                                   {"note", {{"type", "meeting"}, {"text", ""}, {"data", {{"calendarKey", key}}}}}});
    return change["noteId"].get<std::string>();
  };
  const std::string ready = seed("bb01");
  const std::string pending = seed("bb02");
  const std::string slow = seed("bb03");
  server.call("POST", "/__control/meeting-prep",
              nlohmann::json{{"noteId", ready}, {"prep", {{"status", "ready"}, {"headline", "  Agree the plan \n"}}}}.dump());
  server.call("POST", "/__control/meeting-prep",
              nlohmann::json{{"noteId", pending}, {"prep", {{"status", "pending"}, {"headline", "Not yet"}}}}.dump());
  server.call("POST", "/__control/meeting-prep",
              nlohmann::json{{"noteId", slow}, {"prep", {{"status", "ready"}, {"headline", "Too late"}}}}.dump());
  server.add_fault({{"path", "/api/notes/" + slow + "/meeting/prep"}, {"delayMs", 3500}});
  Value with_people = calendar_event("bb02", "Pending");
  with_people["participants"] = Value::array({Value{{"name", "Ann"}}});
  recorder_events({calendar_event("bb01", "Ready", "https://example.com/x"), with_people, calendar_event("bb03", "Slow")});
  pass_at("2026-03-02T10:00:00Z");
  auto shown = fx.shell.notifications();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0]["body"], "Agree the plan");
  EXPECT_EQ(shown[1]["body"], "Zoom \u00b7 Ann");
  EXPECT_EQ(shown[2]["body"], "Zoom");
}

TEST_F(StartWatchTest, NothingIsAskedWhilePromptsAreOffOrAMeetingIsUnderWay) {
  recorder_events({calendar_event("cc01", "Standup")});
  struct Case {
    const char* what;
    std::function<void(bool)> set;
  };
  const std::vector<Case> cases = {
      {"calendars off", [&](bool on) { fx.state->with_settings([&](settings::Settings& s) { s.calendars = !on; }); }},
      {"prompts off", [&](bool on) { fx.state->with_settings([&](settings::Settings& s) { s.call_prompt = !on; }); }},
      {"desktop application", [&](bool on) { flags.desktop = on; }},
      {"in a call", [&](bool on) { flags.call = on; }},
      {"lock held elsewhere", [&](bool on) { flags.lock_elsewhere = on; }},
  };
  for (const auto& c : cases) {
    c.set(true);
    pass_at("2026-03-02T10:00:00Z");
    c.set(false);
    EXPECT_EQ(recorder_asked(), 0u) << c.what;
  }
  EXPECT_TRUE(fx.shell.notifications().empty());
  pass_at("2026-03-02T10:00:00Z");
  EXPECT_EQ(fx.shell.notifications().size(), 1u);
}

// --- the meeting a call is offered into ---

class CallMeetingTest : public StartWatchTest {
 protected:
  void SetUp() override {
    StartWatchTest::SetUp();
    recorder_events({});
  }
  calls::CallOffer offer_at(const char* utc) {
    return fx.run(calls::find_offer(*fx.app, calendar, "Zoom", moment_at(utc)));
  }
  std::string planned_note(const std::string& scheduled_at, nlohmann::json data = nlohmann::json::object()) {
    return put_planned_note(server, email, scheduled_at, std::move(data));
  }
};

TEST_F(CallMeetingTest, APlannedMeetingFromFifteenMinutesBeforeItsStartToItsEnd) {
  // One meeting a day, so that each case sees only its own.
  const std::string half_hour = planned_note("2026-03-02T10:00:00Z", {{"lengthMin", 30}, {"title", " Weekly sync "}});
  const std::string no_length = planned_note("2026-03-03T10:00:00Z", {{"lengthMin", "30"}});
  const std::string all_day = planned_note("2026-03-04T10:00:00Z", {{"lengthMin", 1000}});
  struct Case {
    const char* at;
    std::optional<std::string> target;
  };
  const std::vector<Case> cases = {
      {"2026-03-02T09:44:59Z", std::nullopt}, {"2026-03-02T09:45:00Z", half_hour},
      {"2026-03-02T10:30:00Z", half_hour},    {"2026-03-02T10:30:01Z", std::nullopt},
      // Without a whole-number length an hour is assumed.
      {"2026-03-03T11:00:00Z", no_length},    {"2026-03-03T11:00:01Z", std::nullopt},
      // A long meeting is looked for only until 12 hours after its start.
      {"2026-03-04T22:00:00Z", all_day},      {"2026-03-04T22:00:01Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(offer_at(c.at).target, c.target) << c.at;
  // Outside the 15 minutes before and 12 hours after, the note is not even
  // fetched: at 09:44:59 and 22:00:01.
  EXPECT_EQ(requests_to("/api/notes/" + half_hour).size(), 3u);
  EXPECT_EQ(requests_to("/api/notes/" + all_day).size(), 1u);

  auto offer = offer_at("2026-03-02T10:00:00Z");
  EXPECT_EQ(offer.title, "Weekly sync");
  EXPECT_EQ(offer.body, "Call in Zoom. Record into this meeting?");
}

TEST_F(CallMeetingTest, TheNearestOpenMeetingFirstThenTheCalendarThenAPlainOffer) {
  const std::string earlier = planned_note("2026-03-02T09:40:00Z");
  const std::string nearer = planned_note("2026-03-02T10:10:00Z", {{"status", "done"}});
  Value event = calendar_event("dd01", "  Design review ");
  recorder_events({event});
  // 10:10 is nearer to 10:04 but recorded: the 09:40 meeting is taken.
  auto planned = offer_at("2026-03-02T10:04:00Z");
  EXPECT_EQ(planned.target, earlier);
  auto fetched = requests_to("/api/notes/");
  ASSERT_GE(fetched.size(), 3u);
  EXPECT_EQ(fetched[fetched.size() - 2]["path"], "/api/notes/" + nearer);
  EXPECT_EQ(fetched.back()["path"], "/api/notes/" + earlier);

  // A planned meeting whose note is in the trash: the calendar's event due now is named.
  auto trashed = server.put_note({{"email", email},
                                  {"note", {{"type", "meeting"}, {"text", ""}, {"deletedAt", "2026-03-01T00:00:00Z"}}}});
  const nlohmann::json row{{"kind", "meeting"}, {"daysAway", 0}, {"time", "10:00"}, {"noteId", trashed["noteId"]}};
  server.add_fault({{"path", "/api/notes/horizon"}, {"status", 200}, {"body", nlohmann::json{{"upcoming", {row}}}.dump()},
                    {"contentType", "application/json"}});
  auto from_calendar = offer_at("2026-03-02T10:04:00Z");
  EXPECT_EQ(requests_to("/api/notes/" + trashed["noteId"].get<std::string>()).size(), 1u);
  EXPECT_EQ(from_calendar.target, "k:dd01");
  EXPECT_EQ(from_calendar.title, "Design review");
  // A horizon that cannot be read leaves the calendar.
  server.add_fault({{"path", "/api/notes/horizon"}, {"status", 503}, {"count", 1}});
  EXPECT_EQ(offer_at("2026-03-02T10:05:00Z").target, "k:dd01");

  // Nothing due: the plain offer.
  auto plain = offer_at("2026-03-02T11:00:01Z");
  EXPECT_FALSE(plain.target);
  EXPECT_EQ(plain.title, "Call in Zoom");
  EXPECT_EQ(plain.body, "Record the meeting in Quillet?");
}

}  // namespace
}  // namespace quillet::test
