/*
 * Builds synthetic 16 kHz test audio. talker makes syllable bursts of resonator-filtered noise;
 * make_echo_scene convolves one talker with a made-up room response and adds a second talker in
 * the last quarter; energy_ratio_db compares the energies of two signals in decibels. Fixed seeds
 * make every scene repeat exactly.
 */
#include "echo_scene.h"

#include <cmath>
#include <random>

namespace quillet::meeting_audio::testing {

std::vector<float> talker(size_t samples, uint32_t seed, float loudness) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::uniform_int_distribution<int> syllable(1600, 4000);  // 100-250 ms
  std::uniform_int_distribution<int> gap(800, 6400);        // 50-400 ms
  std::vector<float> out(samples, 0.0f);
  // Two resonators give the noise a voiced colour; the envelope makes syllables.
  double y1 = 0, y2 = 0, z1 = 0, z2 = 0;
  size_t i = 0;
  while (i < samples) {
    size_t on = static_cast<size_t>(syllable(random));
    // pitch lies in [0.5, 1), which moves the first resonance between 250 and 500 Hz from one
    // syllable to the next.
    double pitch = 0.5 + 0.5 * std::uniform_real_distribution<double>(0, 1)(random);
    for (size_t k = 0; k < on && i < samples; ++k, ++i) {
      // A half-sine rises from 0 and falls back to 0 over each syllable, so syllables start and
      // end without clicks.
      double envelope = std::sin(M_PI * static_cast<double>(k) / static_cast<double>(on));
      double x = noise(random);
      // Two-pole resonators: radius 0.95 at 500·pitch Hz here, and radius 0.9 at 1500 Hz below.
      double y = x + 2 * 0.95 * std::cos(2 * M_PI * 500 * pitch / 16000) * y1 - 0.95 * 0.95 * y2;
      y2 = y1;
      y1 = y;
      double z = y + 2 * 0.9 * std::cos(2 * M_PI * 1500 / 16000.0) * z1 - 0.9 * 0.9 * z2;
      z2 = z1;
      z1 = z;
      out[i] = static_cast<float>(loudness * envelope * z * 0.02);
    }
    // Skipping the gap leaves those samples at zero.
    i += static_cast<size_t>(gap(random));
  }
  return out;
}

EchoScene make_echo_scene(double seconds, int delay_ms) {
  const size_t n = static_cast<size_t>(seconds * 16000);
  EchoScene scene;
  scene.far = talker(n, 7, 1.0f);
  // The room: a direct path after the delay, then reflections decaying over 60 ms.
  std::vector<float> room(static_cast<size_t>(delay_ms) * 16 + 960, 0.0f);
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  size_t direct = static_cast<size_t>(delay_ms) * 16;
  room[direct] = 0.5f;
  for (size_t k = direct + 1; k < room.size(); ++k) {
    // Reflections decay with a time constant of 240 samples (15 ms), so they fade over four time
    // constants.
    room[k] = 0.08f * noise(random) * std::exp(-static_cast<float>(k - direct) / 240.0f);
  }
  scene.echo.assign(n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    // Zero far-end samples add nothing to the echo, so the inner loop can skip them.
    if (scene.far[i] == 0.0f) continue;
    for (size_t k = 0; k < room.size() && i + k < n; ++k) scene.echo[i + k] += scene.far[i] * room[k];
  }
  scene.near.assign(n, 0.0f);
  std::vector<float> voice = talker(n, 23, 0.8f);
  for (size_t i = n * 3 / 4; i < n; ++i) scene.near[i] = voice[i];
  scene.mic.resize(n);
  for (size_t i = 0; i < n; ++i) scene.mic[i] = scene.echo[i] + scene.near[i];
  return scene;
}

double energy_ratio_db(const std::vector<float>& a, const std::vector<float>& b, size_t begin, size_t end) {
  // Both sums start at 1e-12, so silent ranges give a finite ratio instead of a division by zero
  // or the log of zero.
  double ea = 1e-12, eb = 1e-12;
  for (size_t i = begin; i < end && i < a.size() && i < b.size(); ++i) {
    ea += static_cast<double>(a[i]) * a[i];
    eb += static_cast<double>(b[i]) * b[i];
  }
  return 10 * std::log10(ea / eb);
}

}  // namespace quillet::meeting_audio::testing
