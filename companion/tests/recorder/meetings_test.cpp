// The recording holder and the small rules around it: the published status
// and its sequence, meeting workspaces, level events and the count of quiet,
// the end time after long quiet, the cloud language, the start line, and the
// remembered cloud offers.
#include "app_fixture.h"
#include "commands/events.h"
#include "recording/capabilities.h"
#include "recording/follow.h"
#include "recording/ops.h"
#include "recording/start.h"
#include "recording/meetings.h"
#include "recording/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace quillet;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// A well-formed meeting client id. Workspace files are named "<id>.workspace" in the meetings
// directory, so this id gets a real file, while "x" and path-like ids are refused at 550–551.
constexpr const char* kId = "meeting-0b7d2c1e-7f4a-4c4e-9a51-3c2d6f8e9a10";

// Each test gets its own AppFixture aimed at an unreachable server, and meetings() reaches the one
// holder through the fixture's state.
class MeetingsTest : public ::testing::Test {
 protected:
  MeetingsTest() : fixture(test::unreachable_base_url()) {}
  recorder::Meetings& meetings() { return fixture.state->meetings(); }
  // Replaces the whole file, so tests can plant workspace and capability files that the code under
  // test did not write.
  void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  test::AppFixture fixture;
};

// Before any publish, the snapshot has no "sequence" key at all. The first publish sets it to 1,
// and each later one adds one, whatever the phase. The dump shows the keys in byte order.
TEST_F(MeetingsTest, TheSnapshotStartsIdleAndEveryPublishCountsOne) {
  EXPECT_EQ(meetings().snapshot(), (json::Value{{"phase", "idle"}, {"status", nullptr}}));
  meetings().publish("starting", nullptr);
  EXPECT_EQ(meetings().snapshot(), (json::Value{{"phase", "starting"}, {"sequence", 1}, {"status", nullptr}}));
  meetings().publish("idle", nullptr);
  EXPECT_EQ(meetings().snapshot()["sequence"], 2);
  EXPECT_EQ(meetings().snapshot().dump(), R"({"phase":"idle","sequence":2,"status":null})");
}

// Every key is written even when empty, and in byte order. Times carry the recording's offset:
// 3600 seconds prints as +01:00. Nanoseconds are trimmed, so 500'000'000 prints as ".5" and a
// whole second prints with no fraction.
TEST_F(MeetingsTest, StatusObjectHasItsSeventeenKeysInByteOrder) {
  recorder::Recording r;
  r.client_id = kId;
  r.started_at = base::DateTime::from_unix(1'700'000'000, 0, 3600);
  r.paused_at = base::DateTime::from_unix(1'700'000'010, 500'000'000, 3600);
  r.mode = "cloud";
  EXPECT_EQ(recorder::status_json(r).dump(),
            std::string(R"({"call":null,"callEnded":false,"clientId":")") + kId +
                R"(","fallback":false,"language":"","micGate":"off","mode":"cloud","noteId":null,)"
                R"("pauseReason":null,"pausedAt":"2023-11-14T23:13:30.5+01:00","pausedMs":0,"pauses":[],)"
                R"("quiet":false,"startedAt":"2023-11-14T23:13:20+01:00","stopping":false,"system":false,)"
                R"("workspace":null})");
}

// workspace_of trims the file's text, so "  ws-2 \n" reads as "ws-2". A blank file reads as
// nullopt, the same as no file.
TEST_F(MeetingsTest, WorkspaceFilesOfMeetings) {
  meetings().save_workspace(kId, "ws-1");
  EXPECT_EQ(meetings().workspace_of(kId), "ws-1");
  write(meetings().dir() / (std::string(kId) + ".workspace"), "  ws-2 \n");
  EXPECT_EQ(meetings().workspace_of(kId), "ws-2");
  write(meetings().dir() / (std::string(kId) + ".workspace"), " \n");
  EXPECT_EQ(meetings().workspace_of(kId), std::nullopt);
  // A client id that is not a meeting id never names a file.
  write(meetings().dir() / "x.workspace", "ws-3");
  // The planted x.workspace shows that "x" is refused because of its id, not because the file is
  // missing.
  EXPECT_EQ(meetings().workspace_of("../meetings/x"), std::nullopt);
  EXPECT_EQ(meetings().workspace_of("x"), std::nullopt);
  // Saving nullopt deletes the file rather than writing it empty.
  meetings().save_workspace(kId, std::nullopt);
  EXPECT_FALSE(fs::exists(meetings().dir() / (std::string(kId) + ".workspace")));
}

// The sweep keeps a workspace file only when a "<id>.json" beside it marks a recorded meeting. kId
// has none, so its file goes.
TEST_F(MeetingsTest, TheSweepKeepsOnlyWorkspacesOfRecordedMeetings) {
  const std::string kept = "meeting-11111111-2222-4333-8444-555555555555";
  write(meetings().dir() / (kept + ".json"), "{}");
  meetings().save_workspace(kept, "ws");
  meetings().save_workspace(kId, "ws");
  meetings().sweep_workspaces();
  EXPECT_TRUE(fs::exists(meetings().dir() / (kept + ".workspace")));
  EXPECT_FALSE(fs::exists(meetings().dir() / (std::string(kId) + ".workspace")));
}

// A remembered note leads to its meeting's saved workspace. A note that was never remembered falls
// back to the client's current workspace.
TEST_F(MeetingsTest, NotesFindTheirMeetingsWorkspace) {
  meetings().save_workspace(kId, "ws-9");
  meetings().remember_note(kId, "note-1");
  EXPECT_EQ(recorder::note_workspace(*fixture.app, "note-1"), "ws-9");
  fixture.state->client().set_workspace("current");
  EXPECT_EQ(recorder::note_workspace(*fixture.app, "note-2"), "current");
  EXPECT_EQ(recorder::recording_api(*fixture.app, "meeting-none").workspace(), std::nullopt);
}

TEST(LevelFollow, RoundsClampsAndHoldsBackRepeats) {
  EXPECT_EQ(recorder::level_value(1.2), 1);
  EXPECT_EQ(recorder::level_value(-0.3), 0);
  EXPECT_EQ(recorder::level_value(0.125), 0.13);
  EXPECT_EQ(recorder::level_value(0.135), 0.14);
  recorder::LevelFollow follow;
  const auto now = base::DateTime::from_unix(0);
  int sent = 0;
  // Ten equal readings at one instant send only eight times. A changed value is sent at once, and
  // so is the return to the earlier value.
  for (int i = 0; i < 10; ++i) sent += follow.on_level(0.2, 0.1, false, now).send;
  EXPECT_EQ(sent, 8);
  EXPECT_TRUE(follow.on_level(0.3, 0.1, false, now).send);
  EXPECT_TRUE(follow.on_level(0.2, 0.1, false, now).send);
}

// Windows of ten lines: how many lines of each window are loud.
std::vector<std::optional<recorder::QuietStep>> windows(recorder::LevelFollow& follow, int count, int loud,
                                                        double loud_level = 0.35) {
  // Each window is ten readings, all stamped with second w. The first `loud` readings are at
  // loud_level and the rest at 0.34. Only outcomes that carry a step are collected.
  std::vector<std::optional<recorder::QuietStep>> steps;
  for (int w = 0; w < count; ++w) {
    for (int i = 0; i < 10; ++i) {
      auto outcome = follow.on_level(i < loud ? loud_level : 0.34, 0, false, base::DateTime::from_unix(w));
      if (outcome.step) steps.push_back(outcome.step);
    }
  }
  return steps;
}

TEST(LevelFollow, QuietWindowsAskThenStopAndSoundWithdraws) {
  using Step = recorder::QuietStep;
  recorder::LevelFollow follow;
  // 299 quiet windows give no step; the next quiet one, the 300th, asks.
  EXPECT_TRUE(windows(follow, 299, 2).empty());  // two loud lines are still quiet
  EXPECT_EQ(windows(follow, 1, 2), (std::vector<std::optional<Step>>{Step::Ask}));
  // The sound withdraws the question and restarts the quiet count.
  EXPECT_EQ(windows(follow, 1, 3), (std::vector<std::optional<Step>>{Step::Sound}));  // three are sound
  // The helper numbers windows from zero on every call, so the loud window was stamped second 0.
  EXPECT_EQ(follow.last_sound(), base::DateTime::from_unix(0));
  // After sound, 900 quiet windows ask once and then stop once.
  EXPECT_EQ(windows(follow, 900, 0), (std::vector<std::optional<Step>>{Step::Ask, Step::Stop}));
  EXPECT_TRUE(windows(follow, 100, 0).empty());  // no second stop in the same quiet run
  // 0.34 is never loud; a reset starts the count again.
  recorder::LevelFollow other;
  // Ten readings at 0.34 still count as quiet, so this run reaches 299 quiet windows.
  EXPECT_TRUE(windows(other, 299, 10, 0.34).empty());
  // Without this reset, the next quiet window would be the 300th and would ask. After it, 290 more
  // stay silent.
  other.on_level(0, 0, true, base::DateTime::from_unix(0));
  EXPECT_TRUE(windows(other, 290, 0).empty());
}

// With no sound, the end is the given time. Less than 180 seconds after the last sound, the end is
// also the given time. From 180 seconds on, the end is the last sound plus 30: 1000 gives 1030.
TEST(MeetingEnd, HalfAMinuteAfterTheLastSoundOnlyAfterThreeQuietMinutes) {
  const auto sound = base::DateTime::from_unix(1000);
  EXPECT_EQ(recorder::meeting_end(base::DateTime::from_unix(2000), std::nullopt), base::DateTime::from_unix(2000));
  EXPECT_EQ(recorder::meeting_end(base::DateTime::from_unix(1179), sound), base::DateTime::from_unix(1179));
  EXPECT_EQ(recorder::meeting_end(base::DateTime::from_unix(1180), sound), base::DateTime::from_unix(1030));
}

// "auto" becomes the lowercase base of the interface language for pt-BR and ZH_tw, but stays
// "auto" for nl. An unknown setting gives "auto", an explicit one is kept, and an empty one stays
// empty.
TEST(CloudLanguage, FromTheSettingAndTheInterfaceLanguage) {
  struct Case {
    const char* setting;
    const char* ui;
    const char* language;
  } cases[] = {{"auto", "pt-BR", "pt"}, {"auto", "nl", "auto"}, {"auto", "ZH_tw", "zh"},
               {"other", "de", "auto"}, {"de", "en", "de"},     {"", "en", ""}};
  for (const auto& c : cases) EXPECT_EQ(recorder::cloud_language(c.setting, c.ui), c.language) << c.setting << c.ui;
}

TEST(StartCommand, KeysAndTheOffsetClamp) {
  auto command = recorder::start_command("/m/x.audio", false, std::string("de"), "cloud", true);
  EXPECT_EQ(command["language"], "de");
  EXPECT_EQ(command["followTolkMute"], false);
  // An empty language leaves the "language" key out entirely, rather than sending it empty.
  EXPECT_EQ(recorder::start_command("/m/x.audio", true, std::string(""), "local", true).contains("language"), false);
  // The offset is clamped to ±1080 minutes; values inside that range, such as 330, pass unchanged.
  EXPECT_EQ(recorder::start_offset_minutes(2000), 1080);
  EXPECT_EQ(recorder::start_offset_minutes(-2000), -1080);
  EXPECT_EQ(recorder::start_offset_minutes(330), 330);
}

// The title is trimmed and written as both title and autoTitle. A blank title gives an empty
// object. The generated client id passes valid_recording_id.
TEST(NewMeetingInput, TitleTrimmedOrLeftOut) {
  auto titled = recorder::new_meeting_input(std::string("  Standup "));
  EXPECT_EQ(*titled.data, (json::Value{{"autoTitle", "Standup"}, {"title", "Standup"}}));
  EXPECT_EQ(titled.type, "meeting");
  EXPECT_TRUE(meeting::valid_recording_id(*titled.client_id));
  EXPECT_EQ(*recorder::new_meeting_input(std::string("   ")).data, json::Value::object());
}

TEST_F(MeetingsTest, RememberedCloudOffersAreWrittenOnlyOnChange) {
  const auto& settings = fixture.state->settings_path();
  // The offers live beside the settings file, keyed by name.
  const auto file = settings.parent_path() / "meeting-capabilities.json";
  EXPECT_EQ(recording_setup::known_cloud(settings, "a"), std::nullopt);
  recording_setup::remember_cloud(settings, "a", true);
  recording_setup::remember_cloud(settings, "b", false);
  EXPECT_EQ(recording_setup::known_cloud(settings, "a"), true);
  EXPECT_EQ(recording_setup::known_cloud(settings, "b"), false);
  const auto written = fs::last_write_time(file);
  // The 20 ms pause makes any rewrite show up as a changed write time.
  std::this_thread::sleep_for(20ms);
  recording_setup::remember_cloud(settings, "a", true);
  EXPECT_EQ(fs::last_write_time(file), written);
  // A value that is not a boolean reads back as unknown, and offers_cloud likewise needs a real
  // true.
  write(file, "{\"a\":\"yes\"}");
  EXPECT_EQ(recording_setup::known_cloud(settings, "a"), std::nullopt);
  EXPECT_FALSE(recording_setup::offers_cloud(json::Value{{"cloud", "yes"}}));
  EXPECT_TRUE(recording_setup::offers_cloud(json::Value{{"cloud", true}}));
}

// Each pane name, in either letter case, fails with NotFound.
TEST(PrivacyPanes, NoneCanBeOpenedHere) {
  for (const char* pane : {"microphone", "calendars", "Microphone"}) {
    auto opened = recording_commands::open_privacy_settings(pane);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, error::IpcError::Kind::NotFound);
  }
}

}  // namespace
