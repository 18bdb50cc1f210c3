#pragma once
// Removes from the microphone the sound that the machine plays. Played buffers
// (the far end) and microphone buffers (the near end) arrive with their host
// times on different threads; both are brought to 16 kHz mono, lined up on one
// timeline and run through the echo module in 10 ms frames, far end first.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "MeetingAudio/audio_buffer.h"
#include "MeetingAudio/echo_module.h"
#include "MeetingAudio/resampler.h"

namespace quillet::meeting_audio {

class EchoCanceller {
 public:
  static constexpr double kRate = 16000;
  // A buffer within this many samples of where its queue expects it continues the queue.
  static constexpr int64_t kToleranceSamples = 800;
  // At most this much played audio waits for the microphone (2 s).
  static constexpr size_t kMaxPlayedSamples = 32000;

  // Null when the echo module cannot be made.
  static std::unique_ptr<EchoCanceller> create();
  ~EchoCanceller();
  EchoCanceller(const EchoCanceller&) = delete;
  EchoCanceller& operator=(const EchoCanceller&) = delete;

  const AudioFormat& format() const { return format_; }
  size_t frame() const { return frame_; }

  // A buffer of played audio in any format, at its host time. Called by one thread.
  void played(const AudioBuffer& buffer, uint64_t host_time);
  // A microphone buffer in any format, at its host time → the whole cleaned frames
  // that are ready, 16 kHz mono; nullptr while less than one frame is ready or when
  // the buffer cannot be converted. Called by one (other) thread.
  AudioBufferPtr cancel(const AudioBuffer& buffer, uint64_t host_time);

  // What the queues hold now (for tests).
  size_t played_queued();
  size_t heard_queued();

 private:
  explicit EchoCanceller(quillet_echo* echo);
  // Host-time span of `samples` samples.
  uint64_t ticks(size_t samples) const;

  const AudioFormat format_ = AudioFormat::standard(kRate, 1);
  quillet_echo* echo_;
  size_t frame_;
  double ticks_per_second_ = 1e9;  // host times are monotonic nanoseconds
  uint64_t ticks_per_frame_;
  int64_t tolerance_ticks_;
  Resampler played_resampler_{AudioFormat::standard(kRate, 1)};
  Resampler heard_resampler_{AudioFormat::standard(kRate, 1), 0};

  std::mutex lock_;  // the queues, their anchors and every call into the module
  std::deque<float> played_;
  uint64_t played_at_ = 0;
  std::deque<float> heard_;
  uint64_t heard_at_ = 0;
};

}  // namespace quillet::meeting_audio
