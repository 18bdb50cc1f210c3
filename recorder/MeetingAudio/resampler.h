#pragma once
// Streaming conversion of buffers of any incoming format to one fixed target
// format. Filter state carries over between buffers of the same input format so
// that consecutive buffers join without clicks.

#include <optional>

#include "MeetingAudio/audio_buffer.h"

struct soxr;

namespace quillet::meeting_audio {

class Resampler {
 public:
  // `input_channel`: the one input channel to take when the target is mono.
  explicit Resampler(AudioFormat target, std::optional<int> input_channel = std::nullopt);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  const AudioFormat& target() const { return target_; }
  // A new buffer in the target format, or nullptr (no frames in or out, or no
  // conversion exists for the buffer's format).
  AudioBufferPtr convert(const AudioBuffer& buffer);

  // Frames the output of one buffer has room for (for tests and sizing).
  size_t output_capacity(size_t input_frames, double input_rate) const;

 private:
  bool rebuild(const AudioFormat& source);

  AudioFormat target_;
  std::optional<int> input_channel_;
  std::optional<AudioFormat> source_;
  bool converter_ready_ = false;
  int picked_channel_ = -1;  // the input channel taken, or -1 to mix all
  soxr* soxr_ = nullptr;     // null when the rates match
  std::vector<float> mixed_;
  std::vector<float> resampled_;
};

// Meter value in 0…1 of the first channel: −50 dBFS and below give 0, −10 dBFS
// and above give 1, linear in decibels between.
float level_of(const AudioBuffer& buffer);

// Root mean square of the first `frames` samples.
float rms_of(const float* samples, size_t frames);

// The microphone's automatic gain: follows the speech level and the noise floor
// and raises quiet speech up to 64 times without pumping up background noise.
class Leveler {
 public:
  // The floor never falls below this, so that it can rise again after digital silence.
  static constexpr float kNoiseFloorMinimum = 1e-5f;

  Leveler(float gain, float envelope, float noise) : gain_(gain), envelope_(envelope), noise_(noise) {}

  void measure(const AudioBuffer& buffer);
  void apply(AudioBuffer& buffer) const;

  float gain() const { return gain_; }
  float envelope() const { return envelope_; }
  float noise() const { return noise_; }

 private:
  float gain_;
  float envelope_;
  float noise_;
};

}  // namespace quillet::meeting_audio
