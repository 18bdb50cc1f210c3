// Recordings from start to end against the scripted fake recorder: the
// phases and their sequence, the start line, levels, segments and chunks,
// stopping, an unasked end, the watchdog, the quiet question and the
// automatic stop, a second start, a cancelled start and a refused one.
#include "calls/call_apps.h"
#include "app_fixture.h"
#include "commands/events.h"
#include "recording/ops.h"
#include "recording/start.h"
#include "recording/stop.h"
#include "recording/meetings.h"
#include "recording/commands.h"
#include "support/children.h"
#include "support/event_log.h"
#include "tray/recording.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace quillet;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

using test::contains;
using test::EventLog;
using test::only;
using test::process_gone;

class MeetingTest : public ::testing::Test {
 protected:
  MeetingTest() : fixture(test::unreachable_base_url(), {2000ms, 1000ms}) {}

  void SetUp() override {
    setenv("QUILLET_RECORDER", QUILLET_FAKE_RECORDER, 1);
    setenv("XDG_DATA_HOME", (fixture.dir.path() / "xdg").c_str(), 1);
    events::install(&log);
    fixture.state->replace_session(state::Session{"token-1", std::nullopt, "owner-1"});
    fixture.state->client().set_token("token-1");
    fixture.state->with_settings([](settings::Settings& s) { s.recognition_mode = "local"; });
    fixture.shell.popover_is_shown = true;
    auto& times = meetings().times;
    times.started_wait = 10s;
    times.server_wait = 1s;
    times.watchdog_period = 100ms;
    times.watchdog_quiet = 600ms;
    times.watchdog_pending = 30s;
    times.exit_wait = 500ms;
  }
  void TearDown() override {
    events::install(nullptr);
    unsetenv("FAKE_RECORDER_MODE");
    unsetenv("FAKE_QUIET_WINDOWS");
  }

  recorder::Meetings& meetings() { return fixture.state->meetings(); }
  App& app() { return *fixture.app; }

  recorder::StartResult start(const char* mode, std::optional<meeting::StartOptions> options = std::nullopt) {
    setenv("FAKE_RECORDER_MODE", mode, 1);
    return fixture.run(recorder::start_meeting(app(), std::move(options)));
  }
  std::future<recorder::StartResult> start_later(const char* mode) {
    setenv("FAKE_RECORDER_MODE", mode, 1);
    return asio::co_spawn(fixture.runtime->executor(), recorder::start_meeting(app(), std::nullopt), asio::use_future);
  }
  json::Value status() { return meetings().snapshot()["status"]; }
  std::string phase() { return meetings().snapshot()["phase"]; }
  bool idle_again() {
    return test::AppFixture::eventually([&] { return contains(log.story(), "event:idle"); }, 10s);
  }
  // The fake's pid: the child of this process that runs the fake.
  static pid_t recorder_pid() { return test::child_running(QUILLET_FAKE_RECORDER); }
  std::optional<meeting::Record> only_record() {
    auto records = meetings().journal().records();
    if (records.size() != 1) return std::nullopt;
    return records.front();
  }

  // The log outlives the fixture: the fixture's runtime may still be emitting
  // a recording's last events while the test is torn down.
  EventLog log;
  test::AppFixture fixture;
};

TEST_F(MeetingTest, StartFollowStopAndTheNumberedPhases) {
  auto started = start("meeting");
  ASSERT_TRUE(started.has_value()) << started.error().debug();
  EXPECT_TRUE(started->is_null());  // the server is away: the note is made later

  // The recording and its journal record.
  auto record = only_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->recognition_mode, "local");
  EXPECT_EQ(record->owner, "owner-1");
  EXPECT_FALSE(record->note_id);
  ASSERT_TRUE(record->pending_create);
  EXPECT_EQ((*record->pending_create)["clientId"], record->client_id);
  EXPECT_EQ((*record->pending_mark)["status"], "recording");
  EXPECT_EQ(status()["clientId"], record->client_id);
  EXPECT_EQ(status()["micGate"], "open");
  EXPECT_EQ(status()["mode"], "local");
  EXPECT_EQ(status().size(), 17u);

  // The start line as the recorder received it.
  ASSERT_TRUE(test::AppFixture::eventually([&] { return !log.named(events::kMeetingLevel).empty(); }));
  json::Value started_event;
  for (const auto& e : log.named(events::kMeetingEvent)) {
    if (e["type"] == "started") started_event = e;
  }
  ASSERT_TRUE(started_event.is_object());
  auto line = json::Value::parse(started_event["command"].get<std::string>());
  EXPECT_EQ(line["cmd"], "start");
  EXPECT_EQ(line["mode"], "local");
  EXPECT_EQ(line["followTolkMute"], true);
  EXPECT_EQ(line["callApps"].size(), calls::kCallApps.size());
  EXPECT_EQ(line["callApps"][1], json::Value::array({"kontur.talk", "Контур.Толк"}));
  EXPECT_EQ(line["callApps"][23], json::Value::array({"zoom", "Zoom", "whole"}));
  EXPECT_EQ(line["audioDirectory"], meetings().journal().audio_dir(record->client_id).string());
  EXPECT_FALSE(line.contains("language"));
  EXPECT_EQ(started_event["clientId"], record->client_id);

  // Levels reach the popover only, the segment the journal and the popover.
  ASSERT_TRUE(test::AppFixture::eventually([&] { return log.named(events::kMeetingHeard).size() == 2; }));
  auto segments = meetings().journal().segments(record->client_id);
  ASSERT_TRUE(segments);
  EXPECT_EQ(segments->size(), 1u);
  for (const auto& s : log.all()) {
    if (s.name == events::kMeetingLevel || s.name == events::kMeetingHeard) {
      EXPECT_EQ(s.labels, std::vector<std::string>{"popover"}) << s.name;
    }
  }
  EXPECT_EQ(log.named(events::kMeetingLevel).front(), (json::Value{{"me", 0.5}, {"them", 0}}));
  EXPECT_EQ(log.named(events::kMeetingLevel).size(), 8u);  // twenty equal lines, eight events

  // A second start while recording is busy and publishes nothing.
  const auto published = log.named(events::kRecorderStatus).size();
  auto second = start("meeting");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code, "busy");
  EXPECT_EQ(log.named(events::kRecorderStatus).size(), published);

  // Stopping twice sends one stop; the recorder flushes and exits.
  fixture.run(recorder::stop_meeting(app()));
  fixture.run(recorder::stop_meeting(app()));
  ASSERT_TRUE(idle_again());
  auto story = log.story();
  EXPECT_EQ(only(story, {"status:starting", "status:recording", "status:stopping", "status:idle", "event:stopping",
                         "event:idle", "event:crashed"}),
            (std::vector<std::string>{"status:starting", "status:recording", "status:stopping", "event:stopping",
                                      "status:idle", "event:idle"}));
  EXPECT_TRUE(contains(story, "event:stopped"));
  // One numbered sequence, growing by one per publish.
  auto statuses = log.named(events::kRecorderStatus);
  for (size_t i = 1; i < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i]["sequence"].get<int64_t>(), statuses[i - 1]["sequence"].get<int64_t>() + 1);
  }
  EXPECT_EQ(meetings().snapshot(), statuses.back());
  record = only_record();
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->finished);
  EXPECT_TRUE(record->ended_at);
  EXPECT_EQ((*record->pending_mark)["status"], "transcribing");
  EXPECT_TRUE(fs::exists(meetings().journal().audio_dir(record->client_id) / "0.wav"));
  EXPECT_FALSE(meeting::lock::RecorderLock::held_elsewhere());
  // The segment the recorder flushed after "stop" is kept as well.
  segments = meetings().journal().segments(record->client_id);
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 2u);
  EXPECT_EQ(segments->back()["text"], "goodbye");
}

// What the follower relays reaches the window that shows the meeting's note
// besides the popover; levels only windows that are shown, never every window.
TEST_F(MeetingTest, HeardLinesAndLevelsReachTheWindowOfTheMeetingsNote) {
  fixture.shell.show_note_window("n1", "note-n1");
  const json::Value heard_n1 = {{"type", "partial"}, {"text", "hello"}, {"noteId", "n1"}};
  const json::Value heard_n2 = {{"type", "segment"}, {"text", "hello"}, {"noteId", "n2"}};
  const json::Value heard_none = {{"type", "partial"}, {"text", "hello"}, {"noteId", nullptr}};
  const json::Value warning = {{"type", "warning"}, {"noteId", "n1"}};
  struct Case {
    const char* what;
    bool popover_shown;
    std::function<void()> send;
    std::vector<std::string> reached;  // "event@label" in order; "event@*" for every window
  };
  const std::vector<Case> cases = {
      {"heard, note shown", true, [&] { recorder::emit_event(app(), heard_n1); },
       {"meeting-heard@popover", "meeting-heard@note-n1"}},
      {"heard, popover hidden", false, [&] { recorder::emit_event(app(), heard_n1); },
       {"meeting-heard@popover", "meeting-heard@note-n1"}},
      {"heard, note without window", true, [&] { recorder::emit_event(app(), heard_n2); },
       {"meeting-heard@popover"}},
      {"heard, no note", true, [&] { recorder::emit_event(app(), heard_none); }, {"meeting-heard@popover"}},
      {"other message", true, [&] { recorder::emit_event(app(), warning); }, {"meeting-event@*"}},
      {"level, note and popover", true, [&] { recorder::emit_level(app(), "n1", 0.5, 0.25); },
       {"meeting-level@note-n1", "meeting-level@popover"}},
      {"level, popover hidden", false, [&] { recorder::emit_level(app(), "n1", 0.5, 0.25); },
       {"meeting-level@note-n1"}},
      {"level, note without window", true, [&] { recorder::emit_level(app(), "n2", 0.5, 0.25); },
       {"meeting-level@popover"}},
      {"level, nothing shown", false, [&] { recorder::emit_level(app(), std::nullopt, 0.5, 0.25); }, {}},
  };
  for (const auto& c : cases) {
    fixture.shell.popover_is_shown = c.popover_shown;
    const auto before = log.all().size();
    c.send();
    std::vector<std::string> reached;
    const auto sent = log.all();
    for (auto i = before; i < sent.size(); ++i) {
      if (sent[i].labels.empty()) reached.push_back(sent[i].name + "@*");
      for (const auto& label : sent[i].labels) reached.push_back(sent[i].name + "@" + label);
    }
    EXPECT_EQ(reached, c.reached) << c.what;
  }
}

TEST_F(MeetingTest, AnUnaskedEndIsACrashAndTheMeetingIsKept) {
  ASSERT_TRUE(start("meeting_crash").has_value());
  ASSERT_TRUE(idle_again());
  EXPECT_EQ(only(log.story(), {"event:crashed", "status:idle", "event:idle"}),
            (std::vector<std::string>{"event:crashed", "status:idle", "event:idle"}));
  auto record = only_record();
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->finished);
  // The failed recording and the interruption wait to be reported.
  auto diagnostics = meetings().journal().pending_diagnostics("owner-1", fixture.state->base_url(), meeting::kPlatform);
  std::vector<std::string> kinds;
  for (const auto& d : diagnostics) kinds.push_back(d.event.dump());
  EXPECT_TRUE(std::any_of(kinds.begin(), kinds.end(), [](const std::string& k) {
    return k.find("interrupted") != std::string::npos;
  })) << testing::PrintToString(kinds);
  EXPECT_EQ(phase(), "idle");
}

// A capture that fails after it started is a failed capture with the
// recorder's code, not an interruption.
TEST_F(MeetingTest, ACaptureErrorAfterTheStartIsAFailedCaptureWithItsCode) {
  ASSERT_TRUE(start("meeting_capture_error").has_value());
  ASSERT_TRUE(idle_again());
  auto record = only_record();
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->finished);
  EXPECT_TRUE(record->capture_failed);
  // One capture error, of the stage that "mic_lost" names; no interruption.
  std::vector<std::string> reasons;
  for (const auto& d : meetings().journal().pending_diagnostics("owner-1", fixture.state->base_url(), meeting::kPlatform))
    if (d.event.value("kind", "") == "capture_error") reasons.push_back(d.event.value("reason", ""));
  EXPECT_EQ(reasons, std::vector<std::string>{"microphone"});
}

TEST_F(MeetingTest, ARecorderSilentAfterStopIsKilledByTheWatchdog) {
  ASSERT_TRUE(start("meeting_silent_stop").has_value());
  pid_t pid = recorder_pid();
  ASSERT_GT(pid, 0);
  fixture.run(recorder::stop_meeting(app()));
  ASSERT_TRUE(idle_again());
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(contains(log.story(), "event:crashed"));
  auto record = only_record();
  ASSERT_TRUE(record && record->finished);
}

TEST_F(MeetingTest, OutputThatEndsWhileTheRecorderLivesStillFinishes) {
  ASSERT_TRUE(start("meeting_closed_output").has_value());
  pid_t pid = recorder_pid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(idle_again());
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(meeting::lock::RecorderLock::held_elsewhere());
  // A new recording can start at once.
  ASSERT_TRUE(start("meeting").has_value());
  fixture.run(recorder::stop_meeting(app()));
}

TEST_F(MeetingTest, QuietAsksThenStopsAndTheEndIsHalfAMinuteAfterTheLastSound) {
  // A clock a thousand times fast: the fake's breath of 0.3 s is five minutes.
  const auto origin = std::chrono::steady_clock::now();
  meetings().now = [origin] {
    auto fast = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin) * 1000;
    return base::DateTime::from_unix(1'700'000'000 + fast.count() / 1000);
  };
  setenv("FAKE_QUIET_WINDOWS", "300,600", 1);
  meeting::StartOptions options;
  options.note_id = "0123456789abcdef01234567";  // not readable: recorded into unchecked
  ASSERT_TRUE(start("meeting_quiet", options).has_value());
  ASSERT_TRUE(idle_again());
  auto notes = fixture.shell.notifications();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], (json::Value{{"kind", "ended"},
                                   {"id", "0123456789abcdef01234567"},
                                   {"title", "Has the meeting ended?"},
                                   {"body", "Recording “Record Meeting” continues."}}));
  EXPECT_EQ(notes[1]["kind"], "stopped");
  EXPECT_EQ(notes[1]["title"], "Recording stopped");
  EXPECT_EQ(fixture.shell.notifications_on_workers(), 0);  // posting may block: never on a task's worker
  // The status showed the question, then the stop.
  bool asked = false;
  for (const auto& s : log.named(events::kRecorderStatus)) {
    if (s["status"].is_object() && s["status"]["quiet"] == true) asked = true;
  }
  EXPECT_TRUE(asked);
  auto record = only_record();
  ASSERT_TRUE(record && record->ended_at);
  auto started = base::DateTime::parse(record->started_at);
  auto ended = base::DateTime::parse(*record->ended_at);
  ASSERT_TRUE(started && ended);
  EXPECT_LT(ended->unix_seconds() - started->unix_seconds(), 60) << *record->ended_at;
  EXPECT_TRUE(record->pending_check);
  EXPECT_EQ(record->note_id, "0123456789abcdef01234567");
}

TEST_F(MeetingTest, ASecondStartIsBusyAndACancelledStartLeavesNothing) {
  auto first = start_later("meeting_never_started");
  ASSERT_TRUE(test::AppFixture::eventually([&] { return recorder_pid() > 0 && phase() == "starting"; }));
  pid_t pid = recorder_pid();
  const auto published = log.named(events::kRecorderStatus).size();
  auto second = start("meeting");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code, "busy");
  EXPECT_EQ(log.named(events::kRecorderStatus).size(), published);

  // The chunk the recorder wrote before the cancel.
  ASSERT_TRUE(test::AppFixture::eventually([&] {
    for (const auto& entry : fs::directory_iterator(meetings().dir())) {
      if (entry.path().extension() == ".audio") return true;
    }
    return false;
  }));
  recorder::cancel_start(app());
  auto cancelled = first.get();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().code, "cancelled");
  EXPECT_EQ(phase(), "idle");
  ASSERT_TRUE(test::AppFixture::eventually([&] { return process_gone(pid); }));
  // No record, no chunks, no start-up failure reported for a cancel.
  ASSERT_TRUE(test::AppFixture::eventually([&] {
    for (const auto& entry : fs::directory_iterator(meetings().dir())) {
      if (entry.path().extension() == ".audio") return false;
    }
    return true;
  }));
  EXPECT_TRUE(meetings().journal().records().empty());
  EXPECT_TRUE(meetings().journal().pending_diagnostics("owner-1", fixture.state->base_url(), meeting::kPlatform).empty());
  EXPECT_FALSE(contains(log.story(), "event:crashed"));
}

TEST_F(MeetingTest, ARefusedStartFailsWithTheRecordersCode) {
  auto refused = start("meeting_error");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, error::IpcError::Kind::Recorder);
  EXPECT_EQ(refused.error().code, "mic_denied");
  EXPECT_EQ(phase(), "idle");
  EXPECT_TRUE(meetings().journal().records().empty());
  auto diagnostics = meetings().journal().pending_diagnostics("owner-1", fixture.state->base_url(), meeting::kPlatform);
  EXPECT_FALSE(diagnostics.empty());
  // Its recorder still ends: the pages hear "crashed" and "idle" for it, and
  // nothing stays held.
  ASSERT_TRUE(idle_again());
  EXPECT_FALSE(meeting::lock::RecorderLock::held_elsewhere());
}

TEST_F(MeetingTest, SignedOutStartsNothing) {
  fixture.state->replace_session(std::nullopt);
  auto refused = start("meeting");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, error::IpcError::Kind::Unauthorized);
  EXPECT_EQ(log.story(), (std::vector<std::string>{"status:starting", "status:idle"}));
  EXPECT_EQ(recorder_pid(), -1);
}

TEST_F(MeetingTest, PauseAndResumeBookThePausedTime) {
  base::DateTime clock = base::DateTime::from_unix(1'700'000'000);
  std::mutex clock_lock;
  meetings().now = [&] {
    std::lock_guard lock(clock_lock);
    return clock;
  };
  ASSERT_TRUE(start("meeting").has_value());
  auto pause = [&](bool paused) { return fixture.run(recording_commands::pause_recording(app(), paused)); };
  ASSERT_TRUE(pause(true).has_value());
  ASSERT_TRUE(pause(true).has_value());  // already paused: nothing written
  EXPECT_EQ(status()["pauseReason"], "user");
  {
    std::lock_guard lock(clock_lock);
    clock = base::DateTime::from_unix(1'700'000'002, 500'000'000);
  }
  ASSERT_TRUE(pause(false).has_value());
  EXPECT_EQ(status()["pausedMs"], 2500);
  EXPECT_TRUE(status()["pausedAt"].is_null());
  // The recorder heard one pause and one resume.
  ASSERT_TRUE(test::AppFixture::eventually([&] {
    int paused = 0;
    for (const auto& e : log.named(events::kMeetingEvent)) paused += e["type"] == "paused";
    return paused == 2;
  }));
  fixture.run(recorder::stop_meeting(app()));
  ASSERT_TRUE(idle_again());
  int paused = 0;
  for (const auto& e : log.named(events::kMeetingEvent)) paused += e["type"] == "paused";
  EXPECT_EQ(paused, 2);
}

// The recorder records again by itself after the machine wakes; a pause the
// user asked for is sent to it again, so that it never records while the
// user sees "paused".
TEST_F(MeetingTest, AUsersPauseIsSentAgainAfterAWake) {
  ASSERT_TRUE(start("meeting_sleeps").has_value());
  ASSERT_TRUE(fixture.run(recording_commands::pause_recording(app(), true)).has_value());
  auto user_pauses = [&] {
    int n = 0;
    for (const auto& e : log.named(events::kMeetingEvent))
      n += e["type"] == "paused" && e["reason"] == "user" && e["paused"] == true;
    return n;
  };
  // The first answers the user's pause; the second, the pause sent after the wake.
  EXPECT_TRUE(test::AppFixture::eventually([&] { return user_pauses() == 2; }));
  EXPECT_EQ(status()["pauseReason"], "user");
  fixture.run(recorder::stop_meeting(app()));
  ASSERT_TRUE(idle_again());
  EXPECT_EQ(user_pauses(), 2);
}

// The start's UTC offset is kept in seconds, and the start and end times of
// the record carry it.
TEST_F(MeetingTest, TheRecordKeepsTheStartsOffsetInSecondsAndItsEndCarriesIt) {
  meeting::StartOptions options;
  options.offset_minutes = 330;
  ASSERT_TRUE(start("meeting", options).has_value());
  fixture.run(recorder::stop_meeting(app()));
  ASSERT_TRUE(idle_again());
  auto record = only_record();
  ASSERT_TRUE(record && record->ended_at);
  EXPECT_EQ(record->offset_sec, 19'800);
  EXPECT_TRUE(record->started_at.ends_with("+05:30")) << record->started_at;
  EXPECT_TRUE(record->ended_at->ends_with("+05:30")) << *record->ended_at;
}

// The tray's record item starts a recording when none runs and stops the
// running one; the tray shows recording, paused, and idle again from the
// moment the stop is asked.
TEST_F(MeetingTest, TheTrayItemStartsAndStopsAndTheTrayFollows) {
  auto look = [&] { return fixture.run(recorder::tray_look(app())); };
  EXPECT_EQ(look(), tray_icon::Look::Idle);

  // A recorder that stays silent after the stop keeps the recording in its
  // stopping phase until the watchdog ends it.
  meetings().times.watchdog_quiet = 3s;
  setenv("FAKE_RECORDER_MODE", "meeting_silent_stop", 1);
  auto started = fixture.run(recorder::toggle_recording(app()));
  ASSERT_TRUE(started.has_value()) << "the item stopped instead of starting";
  ASSERT_TRUE(started->has_value()) << started->error().debug();
  EXPECT_EQ(look(), tray_icon::Look::Recording);
  EXPECT_EQ(phase(), "recording");

  ASSERT_TRUE(fixture.run(recording_commands::pause_recording(app(), true)).has_value());
  EXPECT_EQ(look(), tray_icon::Look::Paused);

  fixture.shell.clear();
  EXPECT_FALSE(fixture.run(recorder::toggle_recording(app())).has_value()) << "the item started a second recording";
  EXPECT_EQ(look(), tray_icon::Look::Idle);
  EXPECT_EQ(phase(), "stopping");
  EXPECT_TRUE(contains(fixture.shell.calls(), "refresh_tray"));
  ASSERT_TRUE(idle_again());
  EXPECT_EQ(look(), tray_icon::Look::Idle);
}

}  // namespace
