// Recordings from start to upload against the stand-in server, with the
// upload worker running as the program runs it. The real recorder records
// speech played into a private PulseAudio microphone: in cloud mode its
// chunks go up and come back as segments, in local mode what it heard
// reaches the popover and the journal. A recorder that ends unasked (the
// scripted fake) still has its meeting finished and uploaded. Each ends with
// the journal forgetting the meeting. A quit during a recording saves it first.
#include "app/quit.h"
#include "recording/upload_host.h"
#include "recording/start.h"
#include "recording/stop.h"
#include "recording/meetings.h"
#include "recording/upload_site.h"
#include "program/support/daemons.h"
#include "server_fixture.h"
#include "speech/support/speech_fixture.h"
#include "support/children.h"
#include "support/event_log.h"
#include "recording/upload_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kScript =
    "Good morning everyone. The quick brown fox jumps over the lazy dog. We will meet on Tuesday to discuss the "
    "budget for the next quarter.";

// A story without repeats of one entry in a row (a status can be published again unchanged).
std::vector<std::string> squeezed(const std::vector<std::string>& story) {
  std::vector<std::string> out;
  for (const auto& s : story) {
    if (out.empty() || out.back() != s) out.push_back(s);
  }
  return out;
}

class RecordingScenarioTest : public ServerTest {
 protected:
  ~RecordingScenarioTest() override { fx.runtime->stop(); }

  void SetUp() override {
    ASSERT_TRUE(pulse.ready()) << "the private PulseAudio server did not start";
    for (const auto& [key, value] : pulse.env()) {
      if (key.rfind("PULSE_", 0) == 0) setenv(key.c_str(), value.c_str(), 1);
    }
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillet-test/bus", 1);
    setenv("XDG_DATA_HOME", (fx.dir.path() / "xdg").c_str(), 1);
    setenv("QUILLET_RECORDER", QUILLET_RECORDER_BINARY, 1);
    events::install(&log);
    ASSERT_FALSE(sign_in(email).empty());
    fx.shell.popover_is_shown = true;
    auto& times = meetings().times;
    times.started_wait = 30s;
    times.exit_wait = 10s;
    speech = fx.dir.path() / "speech.wav";
    meeting_audio::testing::speak_to_wav(kScript, speech);
    fx.runtime->spawn(recorder::upload_worker(*fx.app, site, host));
  }
  void TearDown() override {
    events::install(nullptr);
    for (const char* key : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "DBUS_SYSTEM_BUS_ADDRESS",
                            "QUILLET_RECORDER", "FAKE_RECORDER_MODE"}) {
      unsetenv(key);
    }
  }

  recorder::Meetings& meetings() { return fx.state->meetings(); }
  meeting::Journal& journal() { return meetings().journal(); }
  void use_mode(const std::string& mode) {
    fx.state->with_settings([&](settings::Settings& s) {
      s.recognition_mode = mode;
      s.local_language = "en-US";
      s.system_audio = false;  // the private server plays nothing to the speakers
    });
  }
  // Starts a recording; its client id, as the "recording" status told the pages.
  std::string start() {
    auto started = fx.run(recorder::start_meeting(*fx.app, std::nullopt));
    EXPECT_TRUE(started) << started.error().debug();
    if (!started) return "";
    for (const auto& status : log.named(events::kRecorderStatus)) {
      if (status["phase"] == "recording") return status["status"]["clientId"];
    }
    return "";
  }
  bool idle_again() {
    return AppFixture::eventually([&] { return contains(log.story(), "event:idle"); }, 20s);
  }
  bool forgotten(const std::string& client_id) {
    return AppFixture::eventually([&] { return !fs::exists(journal().record_path(client_id)); }, 20s);
  }
  std::vector<json::Value> meeting_events(const std::string& type) {
    std::vector<json::Value> out;
    for (const auto& e : log.named(events::kMeetingEvent)) {
      if (e.value("type", std::string()) == type) out.push_back(e);
    }
    return out;
  }
  // The bodies the server received for that method and path.
  std::vector<json::Value> bodies(const std::string& method, const std::string& path) {
    std::vector<json::Value> out;
    for (const auto& r : server.requests()) {
      if (r["method"] == method && r["path"] == path) out.push_back(json::Value::parse(r["body"].get<std::string>()));
    }
    return out;
  }
  int count(const std::string& method, const std::string& path) {
    int n = 0;
    for (const auto& r : server.requests()) n += r["method"] == method && r["path"] == path;
    return n;
  }

  recorder::testing::PulseDaemon pulse;
  EventLog log;
  fs::path speech;
  recorder::MeetingsSite site{*fx.app};
  recorder::SummaryWaiters waiters;
  recorder::CompanionHost host{*fx.app, site, waiters, {100ms, 500ms}};
};

TEST_F(RecordingScenarioTest, ACloudRecordingSendsItsChunksAndIsForgottenOnceUploaded) {
  use_mode("cloud");
  const std::string id = start();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(squeezed(only(log.story(), {"status:starting", "status:recording"})),
            (std::vector<std::string>{"status:starting", "status:recording"}));
  EXPECT_EQ(journal().load(id)->recognition_mode, "cloud");
  const auto note_id = meetings().snapshot()["status"]["noteId"];  // made at the start
  ASSERT_TRUE(note_id.is_string()) << meetings().snapshot().dump();
  const pid_t pid = child_running(QUILLET_RECORDER_BINARY);
  ASSERT_GT(pid, 0);
  // The first chunk's upload is held up, so that it can be seen waiting in the audio folder.
  const std::string audio_path = "/api/meetings/" + id + "/audio";
  server.add_fault({{"method", "POST"}, {"path", audio_path}, {"delayMs", 3000}});

  // The first chunk comes during the speech or with the stop; the check
  // comes at once, while its upload is held up.
  std::atomic<int> played{-1};
  std::jthread player([&] { played = pulse.play(speech.string()); });
  auto chunked = [&] { return !meeting_events("audio").empty(); };
  AppFixture::eventually([&] { return chunked() || played >= 0; }, 30s);
  if (!chunked()) {
    player.join();
    fx.run(recorder::stop_meeting(*fx.app));
    ASSERT_TRUE(AppFixture::eventually(chunked, 15s));
  }
  const auto first = meeting_events("audio").front();
  EXPECT_TRUE(fs::exists(journal().audio_dir(id) / (std::to_string(first["seq"].get<int64_t>()) + ".wav")));
  if (player.joinable()) {
    player.join();
    fx.run(recorder::stop_meeting(*fx.app));
  }
  EXPECT_EQ(played, 0);
  EXPECT_FALSE(log.named(events::kMeetingLevel).empty());

  ASSERT_TRUE(idle_again());
  EXPECT_TRUE(AppFixture::eventually([&] { return process_gone(pid); }));
  EXPECT_EQ(only(squeezed(log.story()), {"status:starting", "status:recording", "status:stopping", "event:stopping",
                                         "event:stopped", "status:idle", "event:idle", "event:crashed"}),
            (std::vector<std::string>{"status:starting", "status:recording", "status:stopping", "event:stopping",
                                      "event:stopped", "status:idle", "event:idle"}));
  ASSERT_TRUE(forgotten(id));
  EXPECT_FALSE(fs::exists(journal().audio_dir(id)));

  // The note went from recording to transcribing; every chunk went up once and
  // came back as a segment; then the finish.
  std::vector<std::string> statuses;
  for (const auto& patch : bodies("PATCH", "/api/notes/" + note_id.get<std::string>() + "/data")) {
    if (patch["patch"].contains("status")) statuses.push_back(patch["patch"]["status"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"recording", "transcribing"}));
  const auto chunks = meeting_events("audio");
  EXPECT_EQ(count("POST", audio_path), static_cast<int>(chunks.size()));
  size_t segments = 0;
  for (const auto& batch : bodies("PUT", "/api/meetings/" + id + "/segments")) {
    for (const auto& s : batch["segments"]) {
      EXPECT_EQ(s["text"].get<std::string>().rfind("heard ", 0), 0u) << s.dump();
      ++segments;
    }
  }
  EXPECT_EQ(segments, chunks.size());
  auto finish = bodies("POST", "/api/meetings/" + id + "/finish");
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_EQ(finish[0]["noteId"], note_id);
}

TEST_F(RecordingScenarioTest, ALocalRecordingHearsTheSpeechAndUploadsItsSegments) {
  use_mode("local");
  const std::string id = start();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(journal().load(id)->recognition_mode, "local");

  ASSERT_EQ(pulse.play(speech.string()), 0);
  std::this_thread::sleep_for(1s);  // the trailing quiet ends the last utterance
  ASSERT_TRUE(AppFixture::eventually([&] {
    for (const auto& heard : log.named(events::kMeetingHeard)) {
      if (heard["type"] == "segment") return true;
    }
    return false;
  }, 15s));
  // A segment is in the journal before the pages hear of it.
  auto kept = journal().segments(id);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->empty());
  fx.run(recorder::stop_meeting(*fx.app));
  ASSERT_TRUE(idle_again());

  // What the recorder heard went to the popover; the upload sent the same
  // lines from the journal.
  std::vector<std::string> heard_segments;
  for (const auto& sent : log.all()) {
    if (sent.name != events::kMeetingHeard) continue;
    EXPECT_EQ(sent.labels, std::vector<std::string>{"popover"});
    EXPECT_EQ(sent.payload["clientId"], id);
    if (sent.payload["type"] == "segment") heard_segments.push_back(sent.payload["text"]);
  }
  ASSERT_FALSE(heard_segments.empty());
  std::string heard;
  for (const auto& text : heard_segments) heard += text + " ";
  EXPECT_GE(meeting_audio::testing::common_words_in_order(kScript, heard), 3u) << heard;

  ASSERT_TRUE(forgotten(id));
  std::vector<std::string> uploaded;
  for (const auto& batch : bodies("PUT", "/api/meetings/" + id + "/segments")) {
    for (const auto& s : batch["segments"]) uploaded.push_back(s["text"]);
  }
  EXPECT_EQ(uploaded, heard_segments);
  EXPECT_EQ(count("POST", "/api/meetings/" + id + "/finish"), 1);
  EXPECT_EQ(count("POST", "/api/meetings/" + id + "/audio"), 0);
}

TEST_F(RecordingScenarioTest, ARecorderThatEndsUnaskedHasItsMeetingFinishedAndUploaded) {
  setenv("QUILLET_RECORDER", QUILLET_FAKE_RECORDER, 1);
  setenv("FAKE_RECORDER_MODE", "meeting_crash", 1);
  use_mode("local");
  const std::string id = start();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(idle_again());
  EXPECT_EQ(only(log.story(), {"event:crashed", "status:idle", "event:idle"}),
            (std::vector<std::string>{"event:crashed", "status:idle", "event:idle"}));
  ASSERT_TRUE(forgotten(id));
  EXPECT_EQ(count("POST", "/api/meetings/" + id + "/finish"), 1);
}

TEST_F(RecordingScenarioTest, AQuitDuringARecordingSavesItAndMarksItsNoteFirst) {
  use_mode("cloud");
  const std::string id = start();
  ASSERT_FALSE(id.empty());
  const auto note_id = meetings().snapshot()["status"]["noteId"];
  ASSERT_TRUE(note_id.is_string()) << meetings().snapshot().dump();
  const pid_t pid = child_running(QUILLET_RECORDER_BINARY);
  ASSERT_GT(pid, 0);
  // The server refuses the chunks, so that they stay in the journal to be seen.
  server.add_fault({{"method", "POST"}, {"path", "/api/meetings/" + id + "/audio"}, {"status", 503}, {"count", 1000}});
  // A slow server: the note's mark arrives well after the recording is saved.
  server.add_fault({{"method", "PATCH"}, {"path", "/api/notes/" + note_id.get<std::string>() + "/data"},
                    {"delayMs", 1500}});
  ASSERT_EQ(pulse.play(speech.string()), 0);

  ASSERT_TRUE(quit::begin());
  EXPECT_FALSE(quit::begin()) << "a second quit must do nothing";
  EXPECT_TRUE(quit::exiting());
  fx.run(quit::finish_work(*fx.app));

  // By the time the quit's work is done the recorder has stopped by itself
  // (not killed), the record is finished and holds every chunk it reported,
  // and the note is marked transcribing.
  EXPECT_EQ(meetings().snapshot()["phase"], "idle");
  EXPECT_TRUE(AppFixture::eventually([&] { return process_gone(pid); }, 5s));
  EXPECT_FALSE(meeting_events("stopped").empty());
  const auto record = journal().load(id);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->finished);
  const auto chunks = meeting_events("audio");
  ASSERT_FALSE(chunks.empty());
  for (const auto& chunk : chunks) {
    const auto seq = std::to_string(chunk["seq"].get<int64_t>());
    EXPECT_TRUE(fs::exists(journal().audio_dir(id) / (seq + ".wav"))) << seq;
  }
  std::vector<std::string> statuses;
  for (const auto& patch : bodies("PATCH", "/api/notes/" + note_id.get<std::string>() + "/data")) {
    if (patch["patch"].contains("status")) statuses.push_back(patch["patch"]["status"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"recording", "transcribing"}));
}

}  // namespace
}  // namespace quillet::test
