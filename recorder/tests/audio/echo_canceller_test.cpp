#include "MeetingAudio/echo_canceller.h"

#include <gtest/gtest.h>

#include "support/echo_scene.h"

namespace quillet::meeting_audio {
namespace {

using testing::energy_ratio_db;
using testing::make_echo_scene;

constexpr uint64_t kStart = 1'000'000'000'000ull;  // an arbitrary host time
constexpr uint64_t kNsPerSample = 62'500;          // at 16 kHz

AudioBufferPtr mono16k(const float* samples, size_t frames) {
  auto buffer = std::make_shared<AudioBuffer>(AudioFormat::standard(16000, 1), frames);
  if (samples) std::copy(samples, samples + frames, buffer->float_channel(0));
  return buffer;
}
AudioBufferPtr silence16k(size_t frames) { return mono16k(nullptr, frames); }



// Plays `scene.far` and records `scene.mic` in 20 ms buffers on one timeline (the
// microphone a little behind, as a capture callback would be) and returns the
// cleaned microphone.
std::vector<float> run_scene(EchoCanceller& canceller, const testing::EchoScene& scene) {
  const size_t block = 320;
  std::vector<float> cleaned;
  for (size_t at = 0; at + block <= scene.mic.size(); at += block) {
    uint64_t t = kStart + at * kNsPerSample;
    canceller.played(*mono16k(scene.far.data() + at, block), t);
    auto out = canceller.cancel(*mono16k(scene.mic.data() + at, block), t + 2'000'000);
    if (out) cleaned.insert(cleaned.end(), out->float_channel(0), out->float_channel(0) + out->frame_length());
  }
  return cleaned;
}

TEST(EchoCancellerTest, RemovesAPlayedTalkerHeardThroughARoom) {
  auto canceller = EchoCanceller::create();
  ASSERT_TRUE(canceller);
  auto scene = make_echo_scene(24.0, 60);
  std::vector<float> cleaned = run_scene(*canceller, scene);
  ASSERT_EQ(cleaned.size(), scene.mic.size());
  // After 8 s of convergence, the echo alone (seconds 8 to 18) loses at least 10 dB.
  double reduction = energy_ratio_db(scene.mic, cleaned, 8 * 16000, 18 * 16000);
  EXPECT_GE(reduction, 10.0);
  // While the local talker speaks over the echo, their voice still comes through.
  double kept = energy_ratio_db(cleaned, scene.near, 18 * 16000, 24 * 16000);
  EXPECT_GT(kept, -12.0) << "reduction " << reduction;
}

TEST(EchoCancellerTest, GivesWholeFramesAndKeepsTheRestOfTheMicrophone) {
  auto canceller = EchoCanceller::create();
  ASSERT_TRUE(canceller);
  ASSERT_EQ(canceller->frame(), 160u);
  // Pieces of 100 samples: nothing at first, then one frame with 40 kept.
  EXPECT_EQ(canceller->cancel(*silence16k(100), kStart), nullptr);
  auto first = canceller->cancel(*silence16k(100), kStart + 100 * kNsPerSample);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->frame_length(), 160u);
  EXPECT_EQ(first->format(), AudioFormat::standard(16000, 1));
  EXPECT_EQ(canceller->heard_queued(), 40u);

  // 1365 samples with nothing queued: 8 frames out, 85 kept.
  auto fresh = EchoCanceller::create();
  auto eight = fresh->cancel(*silence16k(1365), kStart);
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->frame_length(), 1280u);
  EXPECT_EQ(fresh->heard_queued(), 85u);

  // Nothing played at all: every microphone frame still comes out.
  size_t out = 0;
  for (int i = 0; i < 50; ++i) {
    if (auto cleaned = fresh->cancel(*silence16k(320), kStart + (1365 + 320 * i) * kNsPerSample)) {
      out += cleaned->frame_length();
    }
  }
  EXPECT_EQ(out + fresh->heard_queued(), 85u + 50 * 320);
}

TEST(EchoCancellerTest, LinesUpPlayedAudioOnTheMicrophonesTimeline) {
  struct Case {
    const char* name;
    uint64_t second_after;  // host time of the second played buffer after the first ends
    size_t queued;          // samples queued afterwards
  };
  const uint64_t ms = 1'000'000;
  const Case cases[] = {
      {"on time", 0, 640},
      {"30 ms late: no padding", 30 * ms, 640},
      {"200 ms late: 3200 zeros first", 200 * ms, 640 + 3200},
      {"10 s late: at most 2 s of zeros, trimmed to 2 s", 10'000 * ms, 32000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto canceller = EchoCanceller::create();
    canceller->played(*silence16k(320), kStart);
    canceller->played(*silence16k(320), kStart + 320 * kNsPerSample + c.second_after);
    EXPECT_EQ(canceller->played_queued(), c.queued);
  }
}

TEST(EchoCancellerTest, RendersOnlyThePlayedAudioThatBeginsBeforeTheMicrophoneFrameEnds) {
  auto canceller = EchoCanceller::create();
  // Played audio a second after the microphone's frame waits.
  canceller->played(*silence16k(320), kStart + 1'000'000'000);
  ASSERT_TRUE(canceller->cancel(*silence16k(160), kStart));
  EXPECT_EQ(canceller->played_queued(), 320u);

  // Played audio at the frame's own time (and the next 10 ms, which begins as the
  // frame ends) is given to the module before the frame.
  auto other = EchoCanceller::create();
  other->played(*silence16k(480), kStart);
  ASSERT_TRUE(other->cancel(*silence16k(160), kStart));
  EXPECT_EQ(other->played_queued(), 160u);
}

TEST(EchoCancellerTest, TheModuleInterfaceToleratesANullHandle) {
  float frame[160] = {};
  EXPECT_EQ(quillet_echo_frame(nullptr), 0u);
  EXPECT_FALSE(quillet_echo_capture(nullptr, frame));
  EXPECT_FALSE(quillet_echo_render(nullptr, frame));
  quillet_echo_free(nullptr);
  EXPECT_EQ(quillet_echo_new(0), nullptr);

  quillet_echo* echo = quillet_echo_new(16000);
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(quillet_echo_frame(echo), 160u);
  for (float& x : frame) x = 0.25f;
  EXPECT_TRUE(quillet_echo_render(echo, frame));
  EXPECT_EQ(frame[0], 0.25f);  // the played frame is left as it was
  EXPECT_TRUE(quillet_echo_capture(echo, frame));
  quillet_echo_free(echo);
}

}  // namespace
}  // namespace quillet::meeting_audio
