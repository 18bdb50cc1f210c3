// Prints two figures of the echo canceller over a synthetic room (a far-end
// talker played through a 60 ms delay and decaying reflections, a near-end talker
// in the last quarter):
//  1. the echo reduction in dB over the echo-only stretch after 10 s of convergence;
//  2. how many times faster than real time it runs, with 48 kHz stereo played
//     audio and 48 kHz mono microphone audio, conversion to 16 kHz included.
// Usage: echo_bench [--seconds N] (length of the scene, default 120).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MeetingAudio/echo_canceller.h"
#include "support/echo_scene.h"

using namespace quillet::meeting_audio;
using Clock = std::chrono::steady_clock;

namespace {

// The 16 kHz scene as 48 kHz buffers (each sample repeated three times), as a
// PulseAudio server would deliver them.
AudioBufferPtr upsampled(const std::vector<float>& source, size_t at, size_t frames, uint32_t channels) {
  auto buffer = std::make_shared<AudioBuffer>(AudioFormat::standard(48000, channels), frames * 3);
  for (uint32_t c = 0; c < channels; ++c) {
    float* plane = buffer->float_channel(c);
    for (size_t i = 0; i < frames * 3; ++i) plane[i] = source[at + i / 3];
  }
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 120;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  }
  if (seconds < 20) seconds = 20;
  auto scene = testing::make_echo_scene(seconds, 60);
  auto canceller = EchoCanceller::create();
  if (!canceller) {
    std::fprintf(stderr, "echo_bench: the echo module could not be made\n");
    return 1;
  }

  // Buffers of 1024 frames at 48 kHz, about 21 ms; the buffers are made before the clock runs.
  const size_t block = 1024 / 3 + 1;  // 16 kHz samples per buffer
  std::vector<AudioBufferPtr> played;
  std::vector<AudioBufferPtr> heard;
  for (size_t at = 0; at + block <= scene.mic.size(); at += block) {
    played.push_back(upsampled(scene.far, at, block, 2));
    heard.push_back(upsampled(scene.mic, at, block, 1));
  }
  const uint64_t start = 1'000'000'000'000ull;
  std::vector<float> cleaned;
  cleaned.reserve(scene.mic.size());
  auto began = Clock::now();
  for (size_t i = 0; i < played.size(); ++i) {
    uint64_t t = start + static_cast<uint64_t>(static_cast<double>(i * block) * 62'500.0);
    canceller->played(*played[i], t);
    if (auto out = canceller->cancel(*heard[i], t + 2'000'000)) {
      cleaned.insert(cleaned.end(), out->float_channel(0), out->float_channel(0) + out->frame_length());
    }
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
  double audio_seconds = static_cast<double>(played.size() * block) / 16000.0;

  // The resamplers delay the cleaned signal a little; compare energies, which do not care.
  size_t echo_end = scene.mic.size() * 3 / 4;
  double reduction = testing::energy_ratio_db(scene.mic, cleaned, 10 * 16000, echo_end);
  std::printf("echo reduction after convergence: %.1f dB\n", reduction);
  std::printf("speed: %.0fx real time (%.1f s of audio in %.3f s)\n", audio_seconds / elapsed, audio_seconds,
              elapsed);
  return 0;
}
