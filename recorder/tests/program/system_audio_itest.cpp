// The recorder's view of what the machine plays and who records, against a private
// PulseAudio server: the input watch, the output route's echoFree, and the call tap.

#include <algorithm>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/daemons.h"
#include "support/recorder_process.h"

namespace quillet::recorder::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Reads the recorder's output for `duration`: levels go to levels(), the rest to seen().
void pump(RecorderProcess& recorder, std::chrono::milliseconds duration) {
  // Nothing matches: every message read stays in seen().
  for (auto until = Clock::now() + duration; Clock::now() < until;) {
    recorder.wait_for([](const json&) { return false; },
                      std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
  }
}

class SystemAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.ready()) << "the private PulseAudio server did not start";
    env_ = pulse_.env();
    env_["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/quillet-test/bus";
  }

  std::string audio_dir() const { return work_.path() + "/audio"; }

  // A copy of pacat under another name: its executable then names the application.
  std::string program_named(const std::string& name) const {
    std::string path = work_.path() + "/" + name;
    fs::copy_file(fs::canonical("/usr/bin/pacat"), path);
    return path;
  }

  // Everything the recorder wrote on standard error so far.
  const std::string& log(RecorderProcess& recorder) {
    log_ += recorder.stderr_text();
    return log_;
  }

  PulseDaemon pulse_;
  TempDir work_;
  std::string log_;
  std::map<std::string, std::string> env_;
};

// The "apps" of the next "inputs" line.
std::vector<std::string> next_inputs(RecorderProcess& recorder) {
  auto message = recorder.wait_for_type("inputs", 5s);
  if (!message) return {"(no inputs line)"};
  EXPECT_EQ((*message)["supported"], true);
  EXPECT_EQ((*message)["known"], true);
  return (*message)["apps"].get<std::vector<std::string>>();
}

TEST_F(SystemAudioTest, WatchListsWhoRecordsEveryTwoSecondsButNeverTheRecorder) {
  RecorderProcess recorder(env_);
  recorder.send(R"({"cmd":"watch"})");
  auto first_at = Clock::now();
  EXPECT_EQ(next_inputs(recorder), std::vector<std::string>{});
  // A second "watch" keeps the cadence.
  recorder.send(R"({"cmd":"watch"})");

  // A recording session of the recorder itself is no input user; a pacat recording is.
  recorder.send(json({{"cmd", "start"}, {"mode", "cloud"}, {"system", false}, {"audioDirectory", audio_dir()}}).dump());
  ASSERT_TRUE(recorder.wait_for_type("started"));
  Background listener({"pacat", "-r", "--property=application.id=org.example.Dictation"}, env_);
  auto listening_at = Clock::now();
  std::vector<std::string> apps;
  while ((apps = next_inputs(recorder)) != std::vector<std::string>{"org.example.Dictation"} &&
         Clock::now() - listening_at < 5s) {
  }
  EXPECT_EQ(apps, std::vector<std::string>{"org.example.Dictation"});
  EXPECT_LE(Clock::now() - listening_at, 2500ms);

  listener.stop();
  auto ended_at = Clock::now();
  while (!(apps = next_inputs(recorder)).empty() && Clock::now() - ended_at < 5s) {
  }
  EXPECT_TRUE(apps.empty());
  EXPECT_LE(Clock::now() - ended_at, 2500ms);

  // Lines keep coming every 2 s: the second "watch" started nothing new.
  size_t lines = 0;
  for (const auto& message : recorder.seen()) lines += message["type"] == "inputs";
  double elapsed = std::chrono::duration<double>(Clock::now() - first_at).count();
  EXPECT_LE(static_cast<double>(lines), elapsed / 2 + 2);
  recorder.close_stdin();
  EXPECT_EQ(recorder.wait_exit(), 0);
}

TEST_F(SystemAudioTest, FollowingAMuteButtonThatIsNowhereLeavesTheGateOff) {
  env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/quillet-test/session";
  RecorderProcess recorder(env_);
  recorder.send(json({{"cmd", "start"}, {"mode", "cloud"}, {"system", false}, {"followTolkMute", true},
                      {"audioDirectory", audio_dir()}})
                    .dump());
  auto started = recorder.wait_for_type("started");
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["micGate"], "off");
  pump(recorder, 1000ms);
  recorder.close_stdin();
  ASSERT_TRUE(recorder.wait_for_type("stopped"));
  for (const auto& message : recorder.seen()) EXPECT_NE(message["type"], "mic-gate");
  EXPECT_EQ(recorder.wait_exit(), 0);
}

TEST_F(SystemAudioTest, MicrophoneChunksAreEchoFreeWhileTheOutputIsAHeadset) {
  SystemBus bus;
  ASSERT_TRUE(bus.ready());
  env_["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
  BusPeer logind(bus.address(), "org.freedesktop.login1");
  ASSERT_TRUE(logind.ready());
  ASSERT_EQ(pulse_.pactl("load-module module-null-sink sink_name=headset rate=48000 "
                         "sink_properties=device.form_factor=headset >/dev/null"),
            0);
  std::string speech = make_speech_fixture(work_.path());

  RecorderProcess recorder(env_);
  recorder.send(json({{"cmd", "start"}, {"mode", "cloud"}, {"system", false}, {"audioDirectory", audio_dir()}}).dump());
  ASSERT_TRUE(recorder.wait_for_type("started"));
  // A sleep closes the chunk under way.
  auto cut = [&] {
    ASSERT_TRUE(logind.emit_prepare_for_sleep(true));
    ASSERT_TRUE(recorder.wait_for([](const json& m) { return m["type"] == "paused" && m["reason"] == "sleep"; }));
    ASSERT_TRUE(logind.emit_prepare_for_sleep(false));
    ASSERT_TRUE(recorder.wait_for([](const json& m) { return m["type"] == "paused" && m["reason"] == "wake"; }));
  };
  // Each phase: choose the output, let the route notice, start a chunk, speak.
  struct Phase {
    const char* sink;
    const char* noticed;  // the route's log line once it has seen the change
  };
  for (const Phase& phase : {Phase{"speakers", ""}, Phase{"headset", "output: headphones"},
                             Phase{"speakers", "output: aloud"}}) {
    ASSERT_EQ(pulse_.pactl(std::string("set-default-sink ") + phase.sink), 0);
    auto until = Clock::now() + 10s;
    while (log(recorder).find(phase.noticed) == std::string::npos && Clock::now() < until) pump(recorder, 100ms);
    ASSERT_NE(log(recorder).find(phase.noticed), std::string::npos) << log(recorder);
    log_.clear();
    // More than a second after the change, so a chunk that starts now is past it.
    pump(recorder, 1500ms);
    cut();
    ASSERT_EQ(pulse_.play(speech), 0);
    pump(recorder, 500ms);  // the end of the speech reaches the recorder
    // The chunk is written, and annotated, while this output is still the one in use.
    cut();
  }
  recorder.send(R"({"cmd":"stop"})");
  ASSERT_TRUE(recorder.wait_for_type("stopped"));
  std::vector<json> chunks;
  for (const auto& message : recorder.seen()) {
    if (message["type"] == "audio") chunks.push_back(message);
  }
  ASSERT_EQ(chunks.size(), 3u) << log(recorder);
  EXPECT_FALSE(chunks[0].contains("echoFree"));
  EXPECT_EQ(chunks[1].value("echoFree", false), true);
  EXPECT_FALSE(chunks[2].contains("echoFree"));
  EXPECT_EQ(recorder.wait_exit(), 0);
}

TEST_F(SystemAudioTest, TheCallTapHearsOnlyTheCallUntilItStaysSilentWhileMusicPlays) {
  std::string speech = make_speech_fixture(work_.path());
  std::string call_audio = work_.path() + "/call.wav";
  std::string music = work_.path() + "/music.wav";
  ASSERT_EQ(run_command("sox '" + speech + "' '" + call_audio + "' pad 2.5 0"), 0);
  ASSERT_EQ(run_command("sox -n -r 48000 -c 1 '" + music + "' synth 40 sine 440 vol 0.3"), 0);
  std::string talk = program_named("kontur.talk");

  RecorderProcess recorder(env_);
  json start = {{"cmd", "start"},          {"mode", "cloud"},
                {"system", true},          {"audioDirectory", audio_dir()},
                {"callApps", json::parse(R"([["kontur.talk", "Kontur Talk"], ["us.zoom", "Zoom"]])")}};
  recorder.send(start.dump());
  ASSERT_TRUE(recorder.wait_for_type("started"));

  // Music from another program, and the call application holding the microphone.
  Background player({"paplay", "--property=application.id=org.example.Music", music}, env_);
  Background call_input({talk, "-r", "--property=application.id=kontur.talk"}, env_);
  auto stderr_has = [&](const std::string& text, std::chrono::seconds limit) {
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
      recorder.next_message(10ms);
      if (log(recorder).find(text) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(stderr_has("call audio: Kontur Talk, 1 processes", 5s)) << log(recorder);

  // The music alone reaches "them" no more.
  pump(recorder, 300ms);
  size_t from = recorder.levels().size();
  pump(recorder, 1500ms);
  auto loudest_them = [&](size_t begin, size_t end) {
    double loudest = 0;
    for (size_t i = begin; i < end && i < recorder.levels().size(); ++i) {
      loudest = std::max(loudest, recorder.levels()[i]["them"].get<double>());
    }
    return loudest;
  };
  EXPECT_LT(loudest_them(from, recorder.levels().size()), 0.05);

  // The call talks (after 2.5 s of silence, so its new player joins the tap first).
  Background call_output({talk, "-p", "--file-format=wav", "--property=application.id=kontur.talk", call_audio},
                         env_);
  ASSERT_TRUE(stderr_has("call audio: Kontur Talk, 2 processes", 5s)) << log(recorder);
  from = recorder.levels().size();
  for (auto until = Clock::now() + 15s; !call_output.wait(0) && Clock::now() < until;) pump(recorder, 200ms);
  EXPECT_GT(loudest_them(from, recorder.levels().size()), 0.3);

  // Then the call stays silent while the music plays: after 10 s everything is "them" again.
  auto silent_from = Clock::now();
  ASSERT_TRUE(stderr_has("recording everything again", 15s)) << log(recorder);
  EXPECT_GE(Clock::now() - silent_from, 8s);
  from = recorder.levels().size();
  pump(recorder, 1000ms);
  EXPECT_GT(loudest_them(from, recorder.levels().size()), 0.3);

  recorder.send(R"({"cmd":"stop"})");
  EXPECT_TRUE(recorder.wait_for_type("stopped")) << log(recorder);
  EXPECT_EQ(recorder.wait_exit(), 0);
}

}  // namespace
}  // namespace quillet::recorder::testing
