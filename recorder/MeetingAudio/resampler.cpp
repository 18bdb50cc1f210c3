/*
 * Converts audio buffers to one target format and measures them. Resampler rebuilds its state
 * whenever the incoming format changes and gathers the input into float planes in the target's
 * channel count, by picking one channel, downmixing or copying channels. It resamples those planes
 * with soxr when the rates differ and writes them in the target's sample layout. level_of turns
 * loudness into a 0 to 1 meter value, and Leveler tracks noise and speech to set a gain that apply
 * multiplies in.
 */
#include "MeetingAudio/resampler.h"

#include <algorithm>
#include <cmath>

#include <soxr.h>

namespace quillet::meeting_audio {

Resampler::Resampler(AudioFormat target, std::optional<int> input_channel)
    : target_(target), input_channel_(input_channel) {}

Resampler::~Resampler() {
  if (soxr_) soxr_delete(soxr_);
}

// Expected output frames plus slack; e.g. 480 frames from 48000 Hz to 16000 Hz give 160 + 32 =
// 192.
size_t Resampler::output_capacity(size_t input_frames, double input_rate) const {
  return static_cast<size_t>(static_cast<double>(input_frames) * target_.sample_rate / input_rate) + 32;
}

bool Resampler::rebuild(const AudioFormat& source) {
  if (soxr_) {
    soxr_delete(soxr_);
    soxr_ = nullptr;
  }
  source_ = source;
  converter_ready_ = false;
  picked_channel_ = -1;
  // Interleaved sources and zero rates or channel counts are refused; convert then returns nothing
  // for every buffer of that format.
  if (source.sample_rate <= 0 || source.channels == 0 || target_.sample_rate <= 0 ||
      target_.channels == 0 || source.interleaved) {
    return false;
  }
  // A single input channel is picked only for a mono target, and only when it exists in the
  // source.
  if (input_channel_ && *input_channel_ >= 0 &&
      static_cast<uint32_t>(*input_channel_) < source.channels && target_.channels == 1) {
    picked_channel_ = *input_channel_;
  }
  if (source.sample_rate != target_.sample_rate) {
    // Mono processing: channels are brought to the target's count before resampling.
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_ = soxr_create(source.sample_rate, target_.sample_rate, target_.channels, &error, &io,
                        &quality, nullptr);
    if (error || !soxr_) {
      soxr_ = nullptr;
      return false;
    }
  }
  converter_ready_ = true;
  return true;
}

AudioBufferPtr Resampler::convert(const AudioBuffer& buffer) {
  size_t frames = buffer.frame_length();
  if (frames == 0) return nullptr;
  // Comparing with the previous format means the converter, and soxr with its buffered input, is
  // rebuilt only when the format changes.
  if (!source_ || !(*source_ == buffer.format())) rebuild(buffer.format());
  if (!converter_ready_) return nullptr;

  const AudioFormat& source = buffer.format();
  const uint32_t out_channels = target_.channels;
  // Gather the input as float planes in the target's channel count.
  mixed_.resize(frames * out_channels);
  auto copy_channel = [&](uint32_t channel, float* to, float scale, bool add) {
    if (const float* from = buffer.float_channel(channel)) {
      for (size_t i = 0; i < frames; ++i) to[i] = add ? to[i] + from[i] * scale : from[i] * scale;
    } else if (const int16_t* ints = buffer.int16_channel(channel)) {
      const float factor = scale / 32768.0f;
      for (size_t i = 0; i < frames; ++i) {
        float x = static_cast<float>(ints[i]) * factor;
        to[i] = add ? to[i] + x : x;
      }
    } else if (!add) {
      std::fill(to, to + frames, 0.0f);
    }
  };
  for (uint32_t out = 0; out < out_channels; ++out) {
    float* plane = mixed_.data() + out * frames;
    if (picked_channel_ >= 0) {
      copy_channel(static_cast<uint32_t>(picked_channel_), plane, 1.0f, false);
    } else if (out_channels == 1 && source.channels > 1) {
      const float scale = 1.0f / static_cast<float>(source.channels);
      for (uint32_t in = 0; in < source.channels; ++in) copy_channel(in, plane, scale, in > 0);
    } else {
      // Extra target channels repeat the last source channel, so a mono source fills both planes
      // of a stereo target.
      copy_channel(std::min(out, source.channels - 1), plane, 1.0f, false);
    }
  }

  size_t capacity = output_capacity(frames, source.sample_rate);
  size_t produced = frames;
  const float* planes = mixed_.data();
  size_t plane_stride = frames;
  if (soxr_) {
    resampled_.resize(capacity * out_channels);
    std::vector<const float*> in_ptrs(out_channels);
    std::vector<float*> out_ptrs(out_channels);
    for (uint32_t c = 0; c < out_channels; ++c) {
      in_ptrs[c] = mixed_.data() + c * frames;
      out_ptrs[c] = resampled_.data() + c * capacity;
    }
    size_t done_in = 0;
    produced = 0;
    soxr_error_t error = soxr_process(soxr_, in_ptrs.data(), frames, &done_in, out_ptrs.data(),
                                      capacity, &produced);
    if (error) return nullptr;
    planes = resampled_.data();
    plane_stride = capacity;
  }
  // soxr may hold back input for its filter and produce no frames yet; that buffer then yields
  // nothing.
  if (produced == 0) return nullptr;

  auto out = std::make_shared<AudioBuffer>(target_, produced);
  out->host_time = buffer.host_time;
  for (uint32_t c = 0; c < out_channels; ++c) {
    const float* from = planes + c * plane_stride;
    if (target_.sample_format == SampleFormat::float32 && !target_.interleaved) {
      std::copy(from, from + produced, out->float_channel(c));
    } else if (target_.sample_format == SampleFormat::int16 && !target_.interleaved) {
      int16_t* to = out->int16_channel(c);
      for (size_t i = 0; i < produced; ++i) {
        to[i] = static_cast<int16_t>(std::clamp(from[i], -1.0f, 1.0f) * 32767.0f);
      }
    } else if (target_.sample_format == SampleFormat::float32) {
      float* to = out->interleaved_float();
      for (size_t i = 0; i < produced; ++i) to[i * out_channels + c] = from[i];
    } else {
      int16_t* to = out->interleaved_int16();
      for (size_t i = 0; i < produced; ++i) {
        to[i * out_channels + c] = static_cast<int16_t>(std::clamp(from[i], -1.0f, 1.0f) * 32767.0f);
      }
    }
  }
  return out;
}

float rms_of(const float* samples, size_t frames) {
  if (frames == 0) return 0.0f;
  float sum = 0.0f;
  for (size_t i = 0; i < frames; ++i) sum += samples[i] * samples[i];
  return std::sqrt(sum / static_cast<float>(frames));
}

float level_of(const AudioBuffer& buffer) {
  const float* samples = buffer.float_channel(0);
  if (!samples || buffer.frame_length() == 0) return 0.0f;
  float rms = rms_of(samples, buffer.frame_length());
  // Maps -50 dB to 0 and -10 dB to 1: an RMS of 0.01 is -40 dB, giving (-40 + 50) / 40 = 0.25;
  // silence is floored at -100 dB and clamps to 0.
  float level = (20.0f * std::log10(std::max(rms, 0.00001f)) + 50.0f) / 40.0f;
  return std::clamp(level, 0.0f, 1.0f);
}

void Leveler::measure(const AudioBuffer& buffer) {
  const float* samples = buffer.float_channel(0);
  size_t n = buffer.frame_length();
  if (!samples || n == 0 || buffer.format().sample_rate <= 0) return;
  float seconds = static_cast<float>(static_cast<double>(n) / buffer.format().sample_rate);
  float rms = rms_of(samples, n);

  if (rms < noise_) {
    noise_ = rms;
  } else {
    // The noise estimate follows any drop at once but rises only by a factor of 1.41 per second,
    // so it tracks the quiet floor rather than speech.
    noise_ = noise_ * std::pow(1.41f, seconds);
  }
  noise_ = std::max(noise_, kNoiseFloorMinimum);

  bool speech = rms > 0.0005f && 4.0f * noise_ < rms;
  if (speech) {
    envelope_ = envelope_ == 0.0f ? rms : 0.2f * rms + 0.8f * envelope_;
    // The gain aims to bring the speech envelope to 0.05, kept between 1 and 64, so an envelope of
    // 0.01 wants 5; a lower target is taken at once, a higher one is approached by a tenth of the
    // gap per buffer.
    float wanted = std::clamp(0.05f / envelope_, 1.0f, 64.0f);
    gain_ = wanted < gain_ ? wanted : gain_ + (wanted - gain_) * 0.1f;
  } else {
    // Without speech the gain decays by a factor of 0.891 per second, never below 1.
    gain_ = std::max(gain_ * std::pow(0.891f, seconds), 1.0f);
  }
}

void Leveler::apply(AudioBuffer& buffer) const {
  size_t n = buffer.frame_length();
  // Gains at or below 1.001 leave the buffer untouched; otherwise each scaled sample is clamped to
  // -1..1.
  if (n == 0 || !buffer.float_channel(0) || !(gain_ > 1.001f)) return;
  for (uint32_t c = 0; c < buffer.format().channels; ++c) {
    float* samples = buffer.float_channel(c);
    for (size_t i = 0; i < n; ++i) samples[i] = std::clamp(gain_ * samples[i], -1.0f, 1.0f);
  }
}

}  // namespace quillet::meeting_audio
