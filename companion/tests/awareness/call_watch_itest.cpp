// The call watch against the program's real state, with a clock of the
// test's own: "inputs" lines lead to offers, a recording adopts a call that
// began within 300 s of its start, the call-ended hint asks its question
// after a minute, and the watch's own recorder process (the scripted fake in
// watch mode) is started with the watch line and read. A click on "record"
// makes the calendar event's meeting note and records the call into it.
#include "app/session.h"
#include "awareness/call_watch.h"
#include "awareness/calendar.h"
#include "awareness/notification_actions.h"
#include "recording/meetings.h"
#include "recording/ops.h"
#include "recording/stop.h"
#include "server_fixture.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace quillet::test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using json::Value;

std::string inputs(std::initializer_list<const char*> apps, bool known = true) {
  Value list = Value::array();
  for (const char* app : apps) list.push_back(app);
  return Value{{"type", "inputs"}, {"supported", true}, {"known", known}, {"apps", list}}.dump();
}

class CallWatchTest : public ServerTest {
 protected:
  void SetUp() override {
    sign_in(email);
    setenv("QUILLET_RECORDER", QUILLET_FAKE_RECORDER, 1);
    setenv("FAKE_RECORDER_LOG", (fx.dir.path() / "recorder.log").c_str(), 1);
    setenv("FAKE_RECORDER_ANSWER", (fx.dir.path() / "answer.txt").c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : {"QUILLET_RECORDER", "FAKE_RECORDER_MODE", "FAKE_RECORDER_LOG", "FAKE_RECORDER_ANSWER"})
      unsetenv(name);
  }

  calls::WatchEnv env() {
    calls::WatchEnv e;
    e.now = [this] {
      std::lock_guard lock(mutex);
      return clock;
    };
    e.utc_now = [this] { return utc; };
    e.lock_held_elsewhere = [] { return false; };
    e.desktop_running = [this] {
      ++desktop_asked;
      return false;
    };
    e.prompt = [this](App&, const std::string& name) { record("offer " + name); };
    e.withdraw_calls = [this] { record("withdraw calls"); };
    e.withdraw_event_starts = [this] { record("withdraw starts"); };
    e.withdraw_call = [this](const std::string& name) { record("withdraw " + name); };
    e.ask_call_ended = [this](App&, std::string note_id, std::string call) { record("ask " + note_id + " " + call); };
    e.start_delay = 0s;
    return e;
  }
  // One "inputs" line `at` seconds into the test.
  void line_at(int at, const std::string& text) {
    {
      std::lock_guard lock(mutex);
      clock = start + std::chrono::seconds(at);
    }
    EXPECT_TRUE(fx.run(calls::handle_line(*fx.app, watch, watch_env, text)));
  }
  void record(std::string what) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(what));
  }
  Strings taken() {
    std::lock_guard lock(mutex);
    return std::exchange(seen, {});
  }
  Strings offers() {
    Strings out;
    for (auto& s : taken()) if (s.starts_with("offer ") || s.starts_with("ask ")) out.push_back(s);
    return out;
  }

  // A recording that began `ago` seconds before the test's UTC time.
  void put_recording(int ago, std::optional<std::string> call = std::nullopt) {
    fx.run([&]() -> runtime::Task<void> {
      auto& m = recorder::meetings(*fx.app);
      auto guard = co_await m.current_lock().lock();
      recorder::Recording r;
      r.client_id = "client-1";
      r.note_id = "n1";
      r.started_at = base::DateTime::from_unix(utc.unix_seconds() - ago);
      r.call = std::move(call);
      m.current() = std::move(r);
    }());
  }
  std::optional<recorder::Recording> recording() {
    return fx.run([&]() -> runtime::Task<std::optional<recorder::Recording>> {
      auto& m = recorder::meetings(*fx.app);
      auto guard = co_await m.current_lock().lock();
      if (!m.current()) co_return std::nullopt;
      recorder::Recording copy;
      copy.client_id = m.current()->client_id;
      copy.note_id = m.current()->note_id;
      copy.call = m.current()->call;
      copy.call_ended = m.current()->call_ended;
      co_return copy;
    }());
  }
  // True once no recording runs and the last one's follower has let go of
  // the start lock: the recording ends before its journal record is closed,
  // and a start in between is refused as busy.
  bool meeting_finished() {
    return fx.run([&]() -> runtime::Task<bool> {
      auto& m = recorder::meetings(*fx.app);
      auto starting = co_await m.start_lock().lock();
      auto guard = co_await m.current_lock().lock();
      co_return !m.current();
    }());
  }
  void calendar_with(const std::string& link, const std::string& key = "ee01");
  void drop_recording() {
    fx.run([&]() -> runtime::Task<void> {
      auto& m = recorder::meetings(*fx.app);
      auto guard = co_await m.current_lock().lock();
      m.current().reset();
    }());
  }

  std::mutex mutex;
  std::atomic<int> desktop_asked{0};
  const calls::Instant start = calls::Instant(std::chrono::hours(2));
  calls::Instant clock = start;
  base::DateTime utc = base::DateTime::from_unix(1'772'000'000);
  Strings seen;
  calls::Watch watch;
  calls::WatchEnv watch_env = env();
};

TEST_F(CallWatchTest, OffersOnceAndAgainOnlyAfterAMinuteAway) {
  line_at(0, inputs({"us.zoom.xos", "org.example.editor"}));
  EXPECT_EQ(offers(), Strings{"offer Zoom"});
  EXPECT_TRUE(calls::IN_CALL);
  line_at(2, inputs({"zoom"}));  // the native client is the same application
  EXPECT_EQ(offers(), Strings{});

  // Away for 55 s, back: no second offer, and its notification is taken back.
  line_at(4, inputs({}));
  EXPECT_FALSE(calls::IN_CALL);
  EXPECT_EQ(taken(), Strings{"withdraw Zoom"});
  line_at(59, inputs({"us.zoom.xos"}));
  EXPECT_EQ(offers(), Strings{});

  // Away for 60 s: offered again.
  line_at(61, inputs({}));
  line_at(121, inputs({}));
  line_at(123, inputs({"us.zoom.xos", "com.google.Chrome"}));
  EXPECT_EQ(offers(), (Strings{"offer Chrome", "offer Zoom"}));
}

TEST_F(CallWatchTest, PassesWithoutANewCallDoNotAskWhetherTheDesktopProgramRuns) {
  line_at(0, inputs({}));
  line_at(2, inputs({"org.example.editor"}));
  EXPECT_EQ(desktop_asked, 0);
  line_at(4, inputs({"us.zoom.xos"}));
  EXPECT_EQ(offers(), Strings{"offer Zoom"});
  EXPECT_EQ(desktop_asked, 1);
  line_at(6, inputs({"us.zoom.xos"}));
  EXPECT_EQ(desktop_asked, 1);
}

TEST_F(CallWatchTest, NothingIsOfferedWithPromptsOffOrFromUnknownLists) {
  fx.state->with_settings([](settings::Settings& s) { s.call_prompt = false; });
  line_at(0, inputs({"us.zoom.xos"}));
  EXPECT_EQ(offers(), Strings{});
  fx.state->with_settings([](settings::Settings& s) { s.call_prompt = true; });
  line_at(2, inputs({"us.zoom.xos"}, /*known=*/false));
  EXPECT_EQ(offers(), Strings{});
  EXPECT_FALSE(calls::IN_CALL);
  line_at(4, inputs({"us.zoom.xos"}));
  EXPECT_EQ(offers(), Strings{"offer Zoom"});
  // "supported": false ends the watch.
  EXPECT_FALSE(fx.run(calls::handle_line(*fx.app, watch, watch_env, R"({"type":"inputs","supported":false})")));
}

TEST_F(CallWatchTest, ARecordingAdoptsACallWithinThreeHundredSecondsOfItsStart) {
  put_recording(299);
  line_at(0, inputs({"us.zoom.xos"}));
  ASSERT_TRUE(recording());
  EXPECT_EQ(recording()->call, "Zoom");
  // A call under way while recording is not offered; the prompts are taken back.
  Strings passes = taken();
  EXPECT_EQ(std::count(passes.begin(), passes.end(), "offer Zoom"), 0);
  EXPECT_NE(std::find(passes.begin(), passes.end(), "withdraw calls"), passes.end());

  put_recording(301);
  line_at(2, inputs({"us.zoom.xos"}));
  EXPECT_EQ(recording()->call, std::nullopt);
  drop_recording();
}

TEST_F(CallWatchTest, TheCallEndedHintAsksAfterAMinuteWithoutTheMicrophone) {
  put_recording(10, "Zoom");
  line_at(0, inputs({"us.zoom.xos"}));
  line_at(2, inputs({}));  // first seen without the microphone
  line_at(61, inputs({}));
  EXPECT_EQ(offers(), Strings{});
  EXPECT_FALSE(recording()->call_ended);
  line_at(62, inputs({}));
  EXPECT_EQ(offers(), Strings{"ask n1 Zoom"});
  EXPECT_TRUE(recording()->call_ended);
  line_at(200, inputs({}));
  EXPECT_EQ(offers(), Strings{});  // once per period of use
  drop_recording();
}

// The watch ends its recorder by closing its input, and kills one that runs on
// ("watch_stubborn") after a few seconds rather than waiting for it.
TEST_F(CallWatchTest, TheWatchRunsItsRecorderInWatchMode) {
  for (const char* mode : {"watch", "watch_stubborn"}) {
    SCOPED_TRACE(mode);
    setenv("FAKE_RECORDER_MODE", mode, 1);
    std::filesystem::remove(fx.dir.path() / "recorder.log");
    std::ofstream(fx.dir.path() / "answer.txt") << "not json\n"
                                                 << R"({"type":"other"})" << "\n"
                                                 << inputs({"us.zoom.xos"}) << "\n"
                                                 << R"({"type":"inputs","supported":false})" << "\n";
    calls::CallWatch watcher(*fx.app, watch_env, fx.app->executor);
    auto done = asio::co_spawn(fx.app->executor, watcher.run(), asio::use_future);
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);  // unsupported: the watch ends for good
    std::ifstream log(fx.dir.path() / "recorder.log");
    std::string command;
    std::getline(log, command);
    EXPECT_EQ(command, R"({"cmd":"watch"})");
    EXPECT_EQ(offers(), Strings{"offer Zoom"});
  }
}

// The recorder answers the calendar question with one event of that link
// and records when asked to start.
void CallWatchTest::calendar_with(const std::string& link, const std::string& key) {
  setenv("FAKE_RECORDER_MODE", "calendars_or_meeting", 1);
  fx.state->with_settings([](settings::Settings& s) { s.calendars = true; });
  Value event{{"key", key}, {"calendarId", "work"}, {"title", "Weekly sync"},
              {"scheduledAt", "2026-03-01T09:30:00Z"}, {"lengthMin", 30}, {"link", link}};
  std::ofstream(fx.dir.path() / "answer.txt")
      << Value{{"type", "calendars"}, {"permission", "granted"}, {"calendars", Value::array()},
               {"events", Value::array({event})}}.dump()
      << "\n";
  calendar::forget();
}

TEST_F(CallWatchTest, RecordOnACallOfferMakesTheMeetingNoteAndRecordsIntoIt) {
  calendar_with("https://meet.example/x");
  fx.run(notifications::record_call(*fx.app, "Call in Zoom", "Zoom", "k:ee01"));

  ASSERT_TRUE(AppFixture::eventually([&] { return recording().has_value(); }));
  auto made = requests_to("/api/notes");
  auto created = std::find_if(made.begin(), made.end(), [](const auto& r) { return r["method"] == "POST"; });
  ASSERT_NE(created, made.end());
  auto note = calendar::meeting_note(*fx.app, "ee01");
  auto found = fx.run(std::move(note));
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(recording()->note_id, found->id);
  EXPECT_EQ(recording()->call, "Zoom");

  fx.run(recorder::stop_meeting(*fx.app));
  EXPECT_TRUE(AppFixture::eventually([&] { return meeting_finished(); }, 20s));
}

TEST_F(CallWatchTest, JoinOpensOnlyAWebLinkAndRecordsIntoTheMeetingNote) {
  // (A meeting note records once: each link has an event of its own.)
  for (const char* link : {"https://meet.example/x", "file:///etc/passwd"}) {
    const std::string key = std::string_view(link).starts_with("https://") ? "ee01" : "ee02";
    calendar_with(link, key);
    fx.shell.clear();
    fx.run(notifications::open_event(*fx.app, key, /*join=*/true));
    ASSERT_TRUE(AppFixture::eventually([&] { return recording().has_value(); })) << link;
    auto calls = fx.shell.calls();
    bool opened = std::find(calls.begin(), calls.end(), std::string("open_link:") + link) != calls.end();
    EXPECT_EQ(opened, std::string_view(link).starts_with("https://")) << link;
    EXPECT_TRUE(recording()->note_id.has_value());
    fx.run(recorder::stop_meeting(*fx.app));
    ASSERT_TRUE(AppFixture::eventually([&] { return meeting_finished(); }, 20s));
  }
}

}  // namespace
}  // namespace quillet::test
