/*
 * Tests the streaming Resampler, which turns buffers of other rates and channel counts into one
 * target format from a single chosen input channel. It also tests level_of, which maps a buffer's
 * loudness onto 0..1, and Leveler, whose measure tracks a noise floor, a speech envelope and a
 * gain that apply then multiplies in. The sine and constant_at_rate helpers build float buffers at
 * a given rate.
 */
#include "MeetingAudio/resampler.h"

#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

namespace quillet::meeting_audio {
namespace {

// Sample i of every channel holds amplitude × sin(2π·freq·(i+offset)/rate), so passing offset =
// k·frames for block k makes successive blocks one unbroken wave.
AudioBufferPtr sine(double rate, uint32_t channels, size_t frames, double freq, float amplitude, size_t offset = 0) {
  auto buffer = std::make_shared<AudioBuffer>(AudioFormat::standard(rate, channels), frames);
  for (uint32_t c = 0; c < channels; ++c) {
    for (size_t i = 0; i < frames; ++i) {
      buffer->float_channel(c)[i] =
          amplitude * static_cast<float>(std::sin(2 * M_PI * freq * static_cast<double>(i + offset) / rate));
    }
  }
  return buffer;
}

AudioBufferPtr constant_at_rate(double rate, size_t frames, float value) {
  auto buffer = std::make_shared<AudioBuffer>(AudioFormat::standard(rate, 1), frames);
  std::fill(buffer->float_channel(0), buffer->float_channel(0) + frames, value);
  return buffer;
}

TEST(ResamplerTest, ConvertsToTheTargetStreamingWithoutLosingTime) {
  Resampler resampler(AudioFormat::standard(16000, 1), 0);
  EXPECT_EQ(resampler.output_capacity(4096, 48000), 1397u);
  size_t produced = 0;
  std::vector<float> out;
  for (int i = 0; i < 20; ++i) {
    auto converted = resampler.convert(*sine(48000, 2, 4096, 440, 0.5f, static_cast<size_t>(i) * 4096));
    // convert may return no buffer for a block; such blocks are skipped, and the totals below
    // allow for that.
    if (!converted) continue;
    EXPECT_EQ(converted->format(), AudioFormat::standard(16000, 1));
    EXPECT_LE(converted->frame_length(), 1397u);
    produced += converted->frame_length();
    out.insert(out.end(), converted->float_channel(0), converted->float_channel(0) + converted->frame_length());
  }
  // 20 × 4096 frames at 48 kHz are 27306 frames at 16 kHz, less what the filter holds back.
  EXPECT_GT(produced, 27306u - 1000u);
  // The upper bound is 81920 / 3 = 27306.67 rounded up.
  EXPECT_LE(produced, 27307u);
  // Buffers join without clicks: the 440 Hz sine keeps its amplitude throughout.
  float rms = rms_of(out.data() + 2000, out.size() - 2000);
  EXPECT_NEAR(rms, 0.5f / std::sqrt(2.0f), 0.01f);
  float largest_step = 0;
  // A click at a block seam would show up as a step between neighbours larger than the sine's own
  // slope.
  for (size_t i = 2001; i < out.size(); ++i) largest_step = std::max(largest_step, std::fabs(out[i] - out[i - 1]));
  EXPECT_LT(largest_step, 0.1f);  // 440 Hz at 16 kHz moves at most 0.5 × 2π × 440 / 16000 ≈ 0.086 a sample
}

TEST(ResamplerTest, PicksTheChosenInputChannel) {
  // The target is mono at the input rate, so only the channel index 1 matters: frame 50 must carry
  // channel 1's 0.1, not channel 0's 0.9.
  Resampler resampler(AudioFormat::standard(48000, 1), 1);
  auto stereo = std::make_shared<AudioBuffer>(AudioFormat::standard(48000, 2), 100);
  std::fill(stereo->float_channel(0), stereo->float_channel(0) + 100, 0.9f);
  std::fill(stereo->float_channel(1), stereo->float_channel(1) + 100, 0.1f);
  auto converted = resampler.convert(*stereo);
  ASSERT_TRUE(converted);
  EXPECT_FLOAT_EQ(converted->float_channel(0)[50], 0.1f);
}

TEST(ResamplerTest, GivesNothingForEmptyOrUnconvertibleBuffers) {
  Resampler resampler(AudioFormat::standard(16000, 1), 0);
  auto empty = std::make_shared<AudioBuffer>(AudioFormat::standard(48000, 1), 0);
  EXPECT_FALSE(resampler.convert(*empty));
  // A rate of 0 cannot be converted; the second call shows that the same format fails again.
  auto broken = std::make_shared<AudioBuffer>(AudioFormat{0, 1, SampleFormat::float32, false}, 100);
  EXPECT_FALSE(resampler.convert(*broken));
  EXPECT_FALSE(resampler.convert(*broken));
  // Another format replaces the converter.
  EXPECT_TRUE(resampler.convert(*constant_at_rate(16000, 100, 0.5f)));
}

TEST(ResamplerTest, ConvertsToSixteenBitTargets) {
  Resampler resampler(AudioFormat{16000, 1, SampleFormat::int16, false}, 0);
  auto converted = resampler.convert(*constant_at_rate(16000, 10, 0.5f));
  ASSERT_TRUE(converted);
  // 0.5 × 32767 = 16383.5, and the expected 16383 is that value cut towards zero.
  EXPECT_EQ(converted->int16_channel(0)[5], 16383);
}

TEST(LevelTest, MapsMinusFiftyToMinusTenDecibelsOntoZeroToOne) {
  // A full-scale sine (about −3 dB) lies above −10 dB and is held at 1; constant 0.001 is −60 dB,
  // below −50, so 0; 0.01 is −40 dB, a quarter of the 40 dB span.
  EXPECT_FLOAT_EQ(level_of(*sine(16000, 1, 16000, 100, 1.0f)), 1.0f);
  EXPECT_FLOAT_EQ(level_of(*constant_at_rate(16000, 160, 0.001f)), 0.0f);
  EXPECT_NEAR(level_of(*constant_at_rate(16000, 160, 0.01f)), 0.25f, 1e-5);
  // Silence and an empty buffer both give 0 rather than a logarithm of zero.
  EXPECT_FLOAT_EQ(level_of(*constant_at_rate(16000, 160, 0.0f)), 0.0f);
  EXPECT_FLOAT_EQ(level_of(*std::make_shared<AudioBuffer>(AudioFormat::standard(16000, 1), 0)), 0.0f);
}

TEST(LevelerTest, FirstBufferSetsTheNoiseFloorAndIsNeverSpeech) {
  // The floor starts at FLT_MAX, so the first buffer's RMS of 0.01 replaces it; sitting at the
  // floor, that buffer is not speech, and envelope and gain stay at 0 and 1.
  Leveler leveler(1, 0, FLT_MAX);
  leveler.measure(*constant_at_rate(16000, 1600, 0.01f));
  EXPECT_NEAR(leveler.noise(), 0.01f, 1e-6);
  EXPECT_FLOAT_EQ(leveler.envelope(), 0.0f);
  EXPECT_FLOAT_EQ(leveler.gain(), 1.0f);
}

TEST(LevelerTest, QuietSpeechIsRaisedAtMostSixtyFourTimes) {
  // Envelope 0.0005 wants a gain of 100: the first step goes a tenth of the way to 64.
  Leveler leveler(1, 0.0005f, 0.0001f);
  leveler.measure(*constant_at_rate(16000, 1, 0.0006f));  // rms 0.0006 > 0.0005 and > 4 × floor
  // The envelope moves a fifth of the way to the buffer's RMS: 0.2 × 0.0006 + 0.8 × 0.0005 =
  // 0.00052.
  EXPECT_NEAR(leveler.envelope(), 0.2f * 0.0006f + 0.8f * 0.0005f, 1e-9);
  // The gain steps a tenth of the way from 1 towards the cap of 64: 1 + 63 × 0.1 = 7.3.
  EXPECT_NEAR(leveler.gain(), 1.0f + (64.0f - 1.0f) * 0.1f, 1e-4);
}

TEST(LevelerTest, LoudSpeechDropsTheGainAtOnceAndApplyLeavesItAlone) {
  Leveler leveler(8, 0.1f, 0.001f);
  leveler.measure(*constant_at_rate(16000, 160, 0.1f));
  EXPECT_FLOAT_EQ(leveler.gain(), 1.0f);  // wants 0.5, limited to 1
  auto buffer = constant_at_rate(16000, 4, 0.3f);
  // At gain 1 apply changes nothing, so 0.3 stays 0.3.
  leveler.apply(*buffer);
  EXPECT_FLOAT_EQ(buffer->float_channel(0)[0], 0.3f);
}

TEST(LevelerTest, ApplyMultipliesAndClipsOnlyAboveTheThreshold) {
  auto buffer = constant_at_rate(16000, 4, 0.8f);
  // A gain of 1.0005 is left unapplied; at 2, 0.8 becomes 1.6 and is clipped to 1.0, while −0.1
  // becomes −0.2 unclipped.
  Leveler(1.0005f, 0, 0).apply(*buffer);
  EXPECT_FLOAT_EQ(buffer->float_channel(0)[0], 0.8f);
  Leveler(2, 0, 0).apply(*buffer);
  EXPECT_FLOAT_EQ(buffer->float_channel(0)[0], 1.0f);
  auto quiet = constant_at_rate(16000, 4, -0.1f);
  Leveler(2, 0, 0).apply(*quiet);
  EXPECT_FLOAT_EQ(quiet->float_channel(0)[3], -0.2f);
}

TEST(LevelerTest, WithoutSpeechTheGainFallsOneDecibelASecondToOne) {
  Leveler leveler(4, 0.01f, 0.01f);
  leveler.measure(*constant_at_rate(16000, 16000, 0.0f));  // one second of silence
  // One decibel down is a factor of 10^(−1/20) ≈ 0.891, so one silent second takes 4 to about
  // 3.564.
  EXPECT_NEAR(leveler.gain(), 4 * 0.891f, 1e-4);
  // From 4 (about 12 dB) down to 1 takes about 12 more seconds at 1 dB a second; 30 seconds reach
  // 1 and the gain stays there.
  for (int i = 0; i < 30; ++i) leveler.measure(*constant_at_rate(16000, 16000, 0.0f));
  EXPECT_FLOAT_EQ(leveler.gain(), 1.0f);
}

TEST(LevelerTest, NoiseFloorRisesAgainAfterDigitalSilence) {
  Leveler leveler(1, 0, FLT_MAX);
  leveler.measure(*constant_at_rate(16000, 1600, 0.0f));
  // Digital silence gives no floor of zero: the floor stops at kNoiseFloorMinimum.
  EXPECT_FLOAT_EQ(leveler.noise(), Leveler::kNoiseFloorMinimum);
  // Steady background hum: after a while it is the floor again, not speech.
  for (int i = 0; i < 4000; ++i) leveler.measure(*constant_at_rate(16000, 1600, 0.002f));
  EXPECT_NEAR(leveler.noise(), 0.002f, 0.0001f);
  float gain = leveler.gain();
  leveler.measure(*constant_at_rate(16000, 1600, 0.002f));
  EXPECT_LE(leveler.gain(), gain);  // the hum raises nothing
}

TEST(LevelerTest, NoiseALittleAboveTheFloorIsNotSpeech) {
  // Floor 0.001: up to four times the floor is noise (nothing rises); above it is speech.
  struct Case {
    float times_floor;
    bool speech;
  };
  for (Case c : {Case{1.2f, false}, Case{2.0f, false}, Case{3.0f, false}, Case{3.9f, false}, Case{4.5f, true}}) {
    Leveler leveler(1, 0.01f, 0.001f);
    // Each case starts fresh with envelope 0.01 and floor 0.001, so only the ratio of the RMS to
    // the floor decides.
    leveler.measure(*constant_at_rate(16000, 160, 0.001f * c.times_floor));
    if (c.speech) {
      EXPECT_GT(leveler.gain(), 1.0f) << c.times_floor;
      EXPECT_NE(leveler.envelope(), 0.01f) << c.times_floor;
    } else {
      EXPECT_FLOAT_EQ(leveler.gain(), 1.0f) << c.times_floor;
      EXPECT_FLOAT_EQ(leveler.envelope(), 0.01f) << c.times_floor;
    }
  }
}

}  // namespace
}  // namespace quillet::meeting_audio
