#pragma once
// PCM audio as it travels between capture, conversion and the recognisers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillet::meeting_audio {

enum class SampleFormat { float32, int16 };

struct AudioFormat {
  double sample_rate = 0;
  uint32_t channels = 0;
  SampleFormat sample_format = SampleFormat::float32;
  bool interleaved = false;

  // 32-bit float, one plane per channel: the format every stage works in.
  static AudioFormat standard(double sample_rate, uint32_t channels) {
    return {sample_rate, channels, SampleFormat::float32, false};
  }
  bool operator==(const AudioFormat&) const = default;
};

// A block of frames in one format. Samples are stored plane by plane (or
// interleaved when the format says so); the buffer is zeroed on creation.
class AudioBuffer {
 public:
  AudioBuffer(AudioFormat format, size_t frame_capacity);

  const AudioFormat& format() const { return format_; }
  size_t frame_capacity() const { return capacity_; }
  size_t frame_length() const { return length_; }
  void set_frame_length(size_t frames);  // clamped to the capacity

  // Plane of one channel; nullptr unless the format is float32 and not interleaved
  // (or the channel does not exist).
  float* float_channel(uint32_t channel);
  const float* float_channel(uint32_t channel) const;
  // Same for int16 planes.
  int16_t* int16_channel(uint32_t channel);
  const int16_t* int16_channel(uint32_t channel) const;
  // Raw interleaved storage (frames × channels samples) for interleaved formats.
  float* interleaved_float();
  int16_t* interleaved_int16();

  // Sets every sample of every channel to 0.
  void silence();

  std::shared_ptr<AudioBuffer> copy() const;

  // When the buffer was captured, in monotonic nanoseconds.
  uint64_t host_time = 0;

 private:
  AudioFormat format_;
  size_t capacity_;
  size_t length_;
  std::vector<float> floats_;
  std::vector<int16_t> ints_;
};

using AudioBufferPtr = std::shared_ptr<AudioBuffer>;

// Monotonic clock reading in nanoseconds, the unit of `AudioBuffer::host_time`.
uint64_t host_time_now();

}  // namespace quillet::meeting_audio
