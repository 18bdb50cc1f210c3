// Prints how fast and how well the on-device recogniser hears speech: a minute of
// sentences spoken by espeak-ng runs through the recogniser as fast as it goes,
// on a meeting clock that follows the audio, and the transcript is compared with
// the script.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>

#include "MeetingAudio/legacy_recognizer.h"
#include "MeetingAudio/sphinx_decoder.h"
#include "support/audio_clock_decoder.h"
#include "support/speech_fixture.h"

namespace {

using namespace quillet::meeting_audio;
using SteadyClock = std::chrono::steady_clock;

// Each sentence is spoken once and the recordings are repeated in this order. The script gets the
// same texts in the same order, so it matches the audio word for word.
constexpr const char* kSentences[] = {
    "Good morning everyone, thank you for joining the call.",
    "The quick brown fox jumps over the lazy dog.",
    "We will meet on Tuesday to discuss the budget for the next quarter.",
    "Please send me the report before the end of the week.",
    "The new release fixes the bug that crashed the application at start.",
    "Our sales grew by ten percent in the last three months.",
    "Can you share your screen so that everyone can see the numbers?",
    "Let us take a short break and continue in fifteen minutes.",
};
constexpr double kSampleRate = 16000;
constexpr double kTargetSeconds = 60;
// At 16000 samples per second, 320 frames are 20 ms, and the 60 s target is 960,000 samples.
constexpr size_t kBufferFrames = 320;  // 20 ms, as capture delivers it

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// CPU time of the whole process: unlike wall time, it does not grow when other
// programs share the machine.
double cpu_seconds() {
  // CLOCK_PROCESS_CPUTIME_ID sums the CPU time of every thread in the process, not only the
  // calling one.
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main() {
  const SpeechModel* model = nullptr;
  const auto installed = installed_speech_models();
  // The loop does not break, so the last complete en-US model in the list wins. model points into
  // `installed`, which lives until main returns.
  for (const auto& candidate : installed) {
    if (candidate.locale == "en-US" && candidate.complete()) model = &candidate;
  }
  if (model == nullptr) {
    std::fprintf(stderr, "speech_bench: the US English model is not installed\n");
    return 1;
  }

  // The fixtures: every sentence spoken once, then repeated up to a minute of audio.
  std::vector<std::vector<int16_t>> spoken;
  for (const char* sentence : kSentences) spoken.push_back(testing::speak(sentence, 140, 300));
  std::vector<int16_t> audio;
  std::string script;
  // Whole rounds of all eight sentences are added before the length is checked, so the audio can
  // pass 60 s by up to one round. If one round lasts 25 s, three rounds give 75 s. audio_seconds
  // uses the real length.
  while (audio.size() < kTargetSeconds * kSampleRate) {
    for (size_t i = 0; i < spoken.size(); ++i) {
      audio.insert(audio.end(), spoken[i].begin(), spoken[i].end());
      script += std::string(kSentences[i]) + " ";
    }
  }
  const double audio_seconds = static_cast<double>(audio.size()) / kSampleRate;

  // Model loading is timed on its own and kept out of the real-time factor.
  const auto load_start = SteadyClock::now();
  auto decoder = SphinxDecoder::open(*model);
  if (!decoder) {
    std::fprintf(stderr, "speech_bench: %s\n", decoder.error().c_str());
    return 1;
  }
  const double load_seconds = seconds_since(load_start);

  // The decoder wrapper gets clock_ms and the recognizer reads the same atomic through its clock
  // lambda, so both share one value.
  std::atomic<int64_t> clock_ms{0};
  std::mutex mutex;
  std::string heard;
  size_t segments = 0;
  size_t partials = 0;
  RecognizerEvents events;
  events.speaker = "me";
  // The callbacks take the mutex around the transcript and counters. main takes it too before
  // printing them.
  events.final = [&](const Heard& h) {
    std::lock_guard lock(mutex);
    heard += h.text + " ";
    ++segments;
  };
  events.partial = [&](const std::string&) {
    std::lock_guard lock(mutex);
    ++partials;
  };
  events.failed = [](const SpeechFailure& failure) {
    std::fprintf(stderr, "speech_bench: %s: %s\n", failure.code.c_str(), failure.message.c_str());
  };
  LegacyRecognizer recognizer(std::make_unique<testing::AudioClockDecoder>(std::move(*decoder), clock_ms),
                              events, [&clock_ms] { return clock_ms.load(); },
                              std::chrono::minutes(10));

  const auto start = SteadyClock::now();
  const double cpu_start = cpu_seconds();
  for (size_t at = 0; at < audio.size(); at += kBufferFrames) {
    // The last buffer holds whatever is left. 960,100 samples end with a buffer of 100 frames.
    const size_t frames = std::min(kBufferFrames, audio.size() - at);
    auto buffer = std::make_shared<AudioBuffer>(recognizer.format(), frames);
    buffer->set_frame_length(frames);
    // Dividing by 32768 maps 16-bit samples into [-1, 1).
    for (size_t i = 0; i < frames; ++i) buffer->float_channel(0)[i] = audio[at + i] / 32768.0f;
    recognizer.append(std::move(buffer));
  }
  std::promise<void> done;
  // The finish callback fulfils the promise, so the wait ends only after the recognizer reports it
  // is done. The timing therefore includes that drain.
  recognizer.finish([&] { done.set_value(); });
  done.get_future().wait();
  const double decode_seconds = seconds_since(start);
  const double decode_cpu_seconds = cpu_seconds() - cpu_start;

  // The lock is held until main returns, so a late callback cannot change the transcript or counts
  // during printing.
  std::lock_guard lock(mutex);
  std::printf("speech_bench: model %s, loaded in %.2f s\n", model->locale.c_str(), load_seconds);
  std::printf("audio:             %.1f s (%zu sentences spoken by espeak-ng, voice %s)\n",
              audio_seconds, std::size(kSentences), testing::kFixtureVoice);
  std::printf("recognition:       %.2f s wall, %.2f s CPU\n", decode_seconds, decode_cpu_seconds);
  // The factor is processing seconds divided by audio seconds. 0.3 means 60 s of audio handled in
  // 18 s.
  std::printf("real-time factor:  %.3f wall, %.3f CPU (aim: under 0.3)\n",
              decode_seconds / audio_seconds, decode_cpu_seconds / audio_seconds);
  std::printf("segments:          %zu, partials: %zu\n", segments, partials);
  // word_error_rate compares the script with the heard text, and the result is scaled to a
  // percentage.
  std::printf("word error rate:   %.1f %%\n", 100.0 * testing::word_error_rate(script, heard));
  return 0;
}
