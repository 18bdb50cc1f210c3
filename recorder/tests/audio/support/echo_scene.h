#pragma once
// A synthetic echo scene for the echo canceller's tests and benchmark: a far-end
// talker played through a small room (delay plus decaying reflections) into the
// microphone, where a near-end talker speaks now and then.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillet::meeting_audio::testing {

// Speech-like sound at 16 kHz: noise shaped towards speech frequencies, in bursts
// of syllables and pauses. Deterministic for a seed.
std::vector<float> talker(size_t samples, uint32_t seed, float loudness);

struct EchoScene {
  std::vector<float> far;   // what the machine plays
  std::vector<float> echo;  // the far end as the microphone hears it
  std::vector<float> near;  // the local talker alone
  std::vector<float> mic;   // echo + near
};

// `seconds` of audio; the room delays the far end by `delay_ms`. The near-end
// talker speaks only in the last quarter, so the rest measures the echo alone.
EchoScene make_echo_scene(double seconds, int delay_ms);

// 10 × log10 of the energy ratio a / b, over [begin, end).
double energy_ratio_db(const std::vector<float>& a, const std::vector<float>& b, size_t begin, size_t end);

}  // namespace quillet::meeting_audio::testing
