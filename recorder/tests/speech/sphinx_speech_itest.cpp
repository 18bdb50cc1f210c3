/*
 * Integration tests for SphinxSpeech, the recorder's local speech engine, and for LegacyRecognizer
 * running on a SphinxDecoder. Transcript gathers the recognizers' callbacks under a mutex, and
 * request_for builds a LocalSpeechRequest wired to it. The engine tests cover language matching,
 * incomplete and damaged models. The last test synthesizes speech, feeds it in 20 ms buffers,
 * waits for finish, and scores the words heard against the script.
 */
#include "QuilletRecorder/sphinx_speech.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "MeetingAudio/legacy_recognizer.h"
#include "MeetingAudio/sphinx_decoder.h"
#include "support/audio_clock_decoder.h"
#include "support/model_fixture.h"
#include "support/speech_fixture.h"

namespace quillet::recorder {
namespace {

using namespace std::chrono_literals;
using meeting_audio::AudioBuffer;
using meeting_audio::AudioFormat;
using meeting_audio::Heard;
using meeting_audio::LegacyRecognizer;
using meeting_audio::testing::ModelFixture;

// The callbacks may arrive from recognizer threads, so every push holds the mutex, and readers
// must lock it too.
struct Transcript {
  std::mutex mutex;
  std::vector<Heard> finals;
  std::vector<std::string> partials;
  std::vector<std::string> failures;

  // The lambdas capture this, so the Transcript must outlive every recognizer given these events.
  RecognizerEvents events(const std::string& speaker) {
    RecognizerEvents events;
    events.speaker = speaker;
    events.final = [this](const Heard& heard) {
      std::lock_guard lock(mutex);
      finals.push_back(heard);
    };
    events.partial = [this](const std::string& text) {
      std::lock_guard lock(mutex);
      partials.push_back(text);
    };
    events.failed = [this](const SpeechFailure& failure) {
      std::lock_guard lock(mutex);
      // Failures are flattened to "code: message" for easy reading in assertion output.
      failures.push_back(failure.code + ": " + failure.message);
    };
    return events;
  }
};

// The clock is fixed at 0, and the downloading callback fails the test, so a request is served
// only from installed models. events_for captures the transcript by reference.
LocalSpeechRequest request_for(const std::string& language, Transcript& transcript) {
  LocalSpeechRequest request;
  request.language = language;
  request.speakers = {"me", "them"};
  request.events_for = [&transcript](const std::string& speaker) { return transcript.events(speaker); };
  request.clock = [] { return int64_t{0}; };
  request.downloading = [] { FAIL() << "nothing is downloaded"; };
  return request;
}

TEST(SphinxSpeech, OffersTheInstalledModelAndServesItsLanguageInAnyRegion) {
  SphinxSpeech speech;
  EXPECT_EQ(speech.engine(), "pocketsphinx");
  EXPECT_EQ(speech.permission(true), "granted");
  const auto languages = speech.languages();
  EXPECT_NE(std::find(languages.begin(), languages.end(), std::pair<std::string, bool>{"en-US", true}),
            languages.end());

  Transcript transcript;
  // Only en-US is installed, so "en_GB" matching gives en-US: a language match in another region
  // is served. One recognizer is made for each of the two speakers.
  auto made = speech.make(request_for("en_GB", transcript));
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->engine, "pocketsphinx");
  EXPECT_EQ(made->locale, "en-US");
  ASSERT_EQ(made->recognizers.size(), 2u);
  EXPECT_EQ(made->recognizers[0]->format(), AudioFormat::standard(16000, 1));
}

// Missing and incomplete models are both reported as Kind::language, and the incomplete one is
// still listed, with false.
TEST(SphinxSpeech, ALanguageWithoutACompleteModelIsUnavailable) {
  Transcript transcript;
  SphinxSpeech speech;
  auto french = speech.make(request_for("fr-FR", transcript));
  ASSERT_FALSE(french.has_value());
  EXPECT_EQ(french.error().kind, LocalSpeechError::Kind::language);

  ModelFixture fixture;
  fixture.remove("mdef");
  SphinxSpeech incomplete(fixture.root());
  EXPECT_EQ(incomplete.languages(), (std::vector<std::pair<std::string, bool>>{{"en-US", false}}));
  auto english = incomplete.make(request_for("en", transcript));
  ASSERT_FALSE(english.has_value());
  EXPECT_EQ(english.error().kind, LocalSpeechError::Kind::language);
}

// Unlike a missing file, a damaged one is Kind::failure carrying the recognizer's
// "recognizer_failed" code.
TEST(SphinxSpeech, ADamagedModelFailsTheStartInsteadOfEndingTheRecorder) {
  ModelFixture fixture;
  fixture.damage("mdef");
  SphinxSpeech speech(fixture.root());
  Transcript transcript;
  auto made = speech.make(request_for("en-US", transcript));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().kind, LocalSpeechError::Kind::failure);
  EXPECT_EQ(made.error().failure.code, "recognizer_failed");
}

TEST(LegacyRecognizerWithTheModel, HearsSpokenSentences) {
  const std::string script =
      "The quick brown fox jumps over the lazy dog. We will meet on Tuesday to discuss the "
      "budget for the next quarter.";
  const auto samples = meeting_audio::testing::speak(script);

  Transcript transcript;
  auto decoder = meeting_audio::SphinxDecoder::open(meeting_audio::testing::installed_us_english());
  ASSERT_TRUE(decoder.has_value()) << decoder.error();
  // The audio goes in at once: the clock follows the audio decoded, and finishing may
  // take as long as decoding all of it on a busy machine.
  std::atomic<int64_t> clock_ms{0};
  auto recognizer = std::make_shared<LegacyRecognizer>(
      std::make_unique<meeting_audio::testing::AudioClockDecoder>(std::move(*decoder), clock_ms),
      transcript.events("me"), [&clock_ms] { return clock_ms.load(); }, 120s);
  constexpr size_t kFrames = 320;  // 20 ms, as capture delivers it
  for (size_t at = 0; at < samples.size(); at += kFrames) {
    auto buffer = std::make_shared<AudioBuffer>(AudioFormat::standard(16000, 1), kFrames);
    // The last buffer may be short: 1000 samples give buffers of 320, 320, 320 and 40 frames.
    const size_t frames = std::min(kFrames, samples.size() - at);
    buffer->set_frame_length(frames);
    // int16 samples are scaled into [-1, 1) as float by dividing by 32768.
    for (size_t i = 0; i < frames; ++i) buffer->float_channel(0)[i] = samples[at + i] / 32768.0f;
    recognizer->append(buffer);
  }
  std::promise<void> done;
  // The finish callback fulfils the promise, and the wait bounds the test at 120 s.
  recognizer->finish([&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(120s), std::future_status::ready);

  std::lock_guard lock(transcript.mutex);
  EXPECT_TRUE(transcript.failures.empty());
  ASSERT_FALSE(transcript.finals.empty());
  EXPECT_FALSE(transcript.partials.empty());
  // The assertions require that the last partial sent is empty.
  EXPECT_EQ(transcript.partials.back(), "");
  std::string heard;
  int64_t last_start = 0;
  for (const auto& final : transcript.finals) {
    EXPECT_EQ(final.speaker, "me");
    EXPECT_GE(final.end_ms, final.start_ms);
    // Finals must start in non-decreasing order.
    EXPECT_GE(final.start_ms, last_start);
    last_start = final.start_ms;
    EXPECT_FALSE(final.text.empty());
    heard += final.text + " ";
  }
  // A loose bound: at least three script words heard in order, since the synthetic speech is not
  // recognized word for word.
  EXPECT_GE(meeting_audio::testing::common_words_in_order(script, heard), 3u) << heard;
}

}  // namespace
}  // namespace quillet::recorder
