#pragma once
// A decoder wrapper that moves a meeting clock on by the audio each buffer holds,
// so that requests rotate where they would in a live recording however fast (or,
// on a busy machine, however slowly) decoding runs.

#include <atomic>
#include <memory>

#include "MeetingAudio/utterance_decoder.h"

namespace quillet::meeting_audio::testing {

class AudioClockDecoder final : public UtteranceDecoder {
 public:
  AudioClockDecoder(std::unique_ptr<UtteranceDecoder> inner, std::atomic<int64_t>& clock_ms)
      : inner_(std::move(inner)), clock_ms_(clock_ms) {}
  tl::expected<void, std::string> begin() override { return inner_->begin(); }
  tl::expected<Progress, std::string> process(std::span<const int16_t> samples) override {
    samples_ += samples.size();
    clock_ms_ = static_cast<int64_t>(samples_ / 16);  // 16 samples a millisecond at 16 kHz
    return inner_->process(samples);
  }
  tl::expected<std::string, std::string> end() override { return inner_->end(); }

 private:
  std::unique_ptr<UtteranceDecoder> inner_;
  std::atomic<int64_t>& clock_ms_;
  uint64_t samples_ = 0;
};

}  // namespace quillet::meeting_audio::testing
