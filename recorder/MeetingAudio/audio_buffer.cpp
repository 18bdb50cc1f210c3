/*
 * Backs AudioBuffer with a single zeroed vector whose sample type is chosen by the format. It
 * hands out either one plane per channel or the whole interleaved block through raw pointers,
 * returning nullptr whenever the requested layout or type does not match the format. It also reads
 * the monotonic clock used for capture times.
 */
#include "MeetingAudio/audio_buffer.h"

#include <algorithm>
#include <ctime>

namespace quillet::meeting_audio {

// The length starts at the full capacity. Only the vector matching the sample format is filled;
// the other stays empty, and the accessors test for that.
AudioBuffer::AudioBuffer(AudioFormat format, size_t frame_capacity)
    : format_(format), capacity_(frame_capacity), length_(frame_capacity) {
  size_t samples = frame_capacity * format.channels;
  if (format.sample_format == SampleFormat::float32) {
    floats_.assign(samples, 0.0f);
  } else {
    ints_.assign(samples, 0);
  }
}

void AudioBuffer::set_frame_length(size_t frames) { length_ = std::min(frames, capacity_); }

float* AudioBuffer::float_channel(uint32_t channel) {
  if (format_.sample_format != SampleFormat::float32 || format_.interleaved ||
      channel >= format_.channels || floats_.empty()) {
    return nullptr;
  }
  // Planes sit back to back and each is capacity frames long whatever the current length: in a
  // 480-frame buffer, channel 1 starts at sample 480.
  return floats_.data() + channel * capacity_;
}

const float* AudioBuffer::float_channel(uint32_t channel) const {
  // The const overload reuses the non-const checks; the cast only finds the pointer and writes
  // nothing.
  return const_cast<AudioBuffer*>(this)->float_channel(channel);
}

int16_t* AudioBuffer::int16_channel(uint32_t channel) {
  if (format_.sample_format != SampleFormat::int16 || format_.interleaved ||
      channel >= format_.channels || ints_.empty()) {
    return nullptr;
  }
  return ints_.data() + channel * capacity_;
}

const int16_t* AudioBuffer::int16_channel(uint32_t channel) const {
  return const_cast<AudioBuffer*>(this)->int16_channel(channel);
}

float* AudioBuffer::interleaved_float() {
  return format_.interleaved && !floats_.empty() ? floats_.data() : nullptr;
}

int16_t* AudioBuffer::interleaved_int16() {
  return format_.interleaved && !ints_.empty() ? ints_.data() : nullptr;
}

void AudioBuffer::silence() {
  std::fill(floats_.begin(), floats_.end(), 0.0f);
  std::fill(ints_.begin(), ints_.end(), int16_t{0});
}

std::shared_ptr<AudioBuffer> AudioBuffer::copy() const { return std::make_shared<AudioBuffer>(*this); }

uint64_t host_time_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole seconds scaled to nanoseconds plus the nanosecond part: 2 s and 5 ns give 2000000005.
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace quillet::meeting_audio
