// Local-mode recordings of the real program: speech played into a private
// PulseAudio microphone is recognised on the machine and reported as lines.

#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "../speech/support/speech_fixture.h"
#include "support/daemons.h"
#include "support/recorder_process.h"

namespace quillet::recorder::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Collects a message's top-level keys so a test can check that the message carries exactly the
// expected fields, no more and no fewer.
std::set<std::string> keys_of(const json& message) {
  std::set<std::string> keys;
  for (const auto& [key, value] : message.items()) keys.insert(key);
  return keys;
}

class LocalRecordingTest : public ::testing::Test {
 protected:
  // Each test gets its own PulseAudio server and an environment pointing at it. The system bus is
  // pointed at a missing socket. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(pulse_.ready()) << "the private PulseAudio server did not start";
    env_ = pulse_.env();
    env_["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/quillet-test/bus";
  }

  PulseDaemon pulse_;
  TempDir work_;
  std::map<std::string, std::string> env_;
};

// Synthesises the script to a WAV file and plays it into the private server's microphone while a
// local recording runs. It then sends stop and reads messages until stopped.
TEST_F(LocalRecordingTest, SpeechBecomesPartialsAndNumberedSegments) {
  const std::string script =
      "Good morning everyone. The quick brown fox jumps over the lazy dog. We will meet on "
      "Tuesday to discuss the budget for the next quarter.";
  const std::string speech = work_.path() + "/speech.wav";
  meeting_audio::testing::speak_to_wav(script, speech);

  RecorderProcess recorder(env_);
  recorder.send(R"({"cmd":"start","mode":"local","system":false,"language":"en_US"})");
  auto started = recorder.wait_for_type("started", 30s);
  ASSERT_TRUE(started) << recorder.stderr_text();
  // The en_US request comes back as the locale en-US, and system false is echoed.
  EXPECT_EQ(*started, (json{{"type", "started"}, {"engine", "pocketsphinx"}, {"locale", "en-US"},
                            {"system", false}, {"micGate", "off"}}));

  ASSERT_EQ(pulse_.play(speech), 0);
  std::this_thread::sleep_for(1s);  // let the trailing silence end the last utterance
  recorder.send(R"({"cmd":"stop"})");

  std::vector<json> partials;
  std::vector<json> segments;
  std::optional<json> message;
  // Reads until the stopped message or a 30 s silence. Any type other than partial, segment or
  // state must be the stopped message itself.
  while ((message = recorder.next_message(30s))) {
    const std::string type = (*message)["type"];
    if (type == "partial") {
      partials.push_back(*message);
    } else if (type == "segment") {
      segments.push_back(*message);
    } else if (type == "state") {
      // Between stop and stopped, flushing is the only state the program may report.
      EXPECT_EQ((*message)["state"], "flushing");
    } else {
      EXPECT_EQ(*message, (json{{"type", "stopped"}}));
      break;
    }
  }
  EXPECT_EQ(recorder.wait_exit(), 0);

  ASSERT_FALSE(partials.empty());
  bool some_guess = false;
  for (const auto& partial : partials) {
    EXPECT_EQ(keys_of(partial), (std::set<std::string>{"type", "speaker", "text"}));
    EXPECT_EQ(partial["speaker"], "me");
    // At least one partial must carry a non-empty guess, though individual partials may be empty.
    some_guess = some_guess || !partial["text"].get<std::string>().empty();
  }
  EXPECT_TRUE(some_guess);
  EXPECT_EQ(partials.back()["text"], "");  // nothing is left pending at the end

  ASSERT_FALSE(segments.empty());
  std::string heard;
  int64_t previous_end = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const json& segment = segments[i];
    EXPECT_EQ(keys_of(segment),
              (std::set<std::string>{"type", "seq", "speaker", "startMs", "endMs", "text"}));
    EXPECT_EQ(segment["seq"], static_cast<int64_t>(i));  // one counter, from 0
    EXPECT_EQ(segment["speaker"], "me");
    const int64_t start = segment["startMs"];
    const int64_t end = segment["endMs"];
    EXPECT_LE(start, end);
    EXPECT_GE(start, previous_end);  // segments follow each other on the meeting clock
    previous_end = end;
    heard += segment["text"].get<std::string>() + " ";
  }
  // Recognition is inexact, so the test requires only three of the script's words, in order,
  // across the joined segment texts.
  EXPECT_GE(meeting_audio::testing::common_words_in_order(script, heard), 3u) << heard;
}

// The languages answer names the engine and lists the models; an en-US entry marked ready must be
// among them.
TEST_F(LocalRecordingTest, LanguagesAreTheInstalledModels) {
  RecorderProcess recorder(env_);
  recorder.send(R"({"cmd":"languages"})");
  auto answer = recorder.wait_for_type("languages");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["engine"], "pocketsphinx");
  bool us_english = false;
  for (const auto& language : (*answer)["languages"]) {
    us_english = us_english || language == json{{"id", "en-US"},
                                                {"label", "English (United States)"},
                                                {"ready", true}};
  }
  EXPECT_TRUE(us_english) << answer->dump();
  recorder.close_stdin();
  EXPECT_EQ(recorder.wait_exit(), 0);
}

// fr-FR has no model and is refused with an error carrying the tag. en-AU then starts on the US
// model. Closing stdin during that recording still ends with stopped before the program exits 0.
TEST_F(LocalRecordingTest, ALanguageWithoutModelIsUnavailableAndAnyEnglishGetsTheUsModel) {
  RecorderProcess recorder(env_);
  recorder.send(R"({"cmd":"start","mode":"local","system":false,"language":"fr-FR"})");
  EXPECT_EQ(recorder.next_message(30s),
            (json{{"type", "error"}, {"code", "language_unavailable"}, {"message", "fr-FR"}}));
  recorder.send(R"({"cmd":"start","mode":"local","system":false,"language":"en-AU"})");
  auto started = recorder.wait_for_type("started", 30s);
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["locale"], "en-US");
  recorder.close_stdin();
  EXPECT_TRUE(recorder.wait_for_type("stopped", 30s));
  EXPECT_EQ(recorder.wait_exit(), 0);
}

}  // namespace
}  // namespace quillet::recorder::testing
