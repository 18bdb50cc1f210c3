/*
 * Keeps two queues of 16 kHz mono samples, one of played audio and one of microphone audio, each
 * anchored to the host time of its first sample. Both are filled under one lock after resampling.
 * Each incoming host time is checked against the point where its queue expects the next sample,
 * within a tolerance. `cancel` then takes whole module frames from the microphone queue. Before
 * each one it hands the module every played frame that begins by that frame's end, so the far end
 * always reaches the module first.
 */
#include "MeetingAudio/echo_canceller.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace quillet::meeting_audio {

std::unique_ptr<EchoCanceller> EchoCanceller::create() {
  quillet_echo* echo = quillet_echo_new(static_cast<uint32_t>(kRate));
  if (!echo) return nullptr;
  return std::unique_ptr<EchoCanceller>(new EchoCanceller(echo));
}

// With the module's 160-sample frame at 16 kHz and nanosecond ticks, `ticks_per_frame_` is
// 10,000,000 (10 ms) and `tolerance_ticks_` is 50,000,000 (800 samples, 50 ms).
EchoCanceller::EchoCanceller(quillet_echo* echo)
    : echo_(echo),
      frame_(quillet_echo_frame(echo)),
      ticks_per_frame_(static_cast<uint64_t>(ticks_per_second_ * static_cast<double>(frame_) / kRate)),
      tolerance_ticks_(static_cast<int64_t>(ticks_per_second_ * static_cast<double>(kToleranceSamples) / kRate)) {}

EchoCanceller::~EchoCanceller() { quillet_echo_free(echo_); }

// For example, 320 samples come to 20,000,000 ticks (20 ms).
uint64_t EchoCanceller::ticks(size_t samples) const {
  return static_cast<uint64_t>(static_cast<double>(samples) * ticks_per_second_ / kRate);
}

void EchoCanceller::played(const AudioBuffer& buffer, uint64_t host_time) {
  AudioBufferPtr converted = played_resampler_.convert(buffer);
  if (!converted || !converted->float_channel(0)) return;
  const float* samples = converted->float_channel(0);
  std::lock_guard guard(lock_);
  if (played_.empty()) {
    played_at_ = host_time;
  } else {
    uint64_t span = ticks(played_.size());
    // How far this buffer starts after the end of the queued audio. If the queue holds 1600
    // samples (100 ms) anchored at T and a buffer comes at T+200 ms, then `late` is 100 ms; 1600
    // zeros are inserted and the anchor is worked out again as T.
    int64_t late = static_cast<int64_t>(host_time) - static_cast<int64_t>(played_at_ + span);
    if (late > tolerance_ticks_) {
      // A gap in what was played: silence fills it, so later audio keeps its place.
      double gap = static_cast<double>(late) / ticks_per_second_ * kRate;
      size_t zeros = static_cast<size_t>(std::min(gap, static_cast<double>(kMaxPlayedSamples)));
      played_.insert(played_.end(), zeros, 0.0f);
      played_at_ = host_time - ticks(played_.size());
    } else if (late < -tolerance_ticks_) {
      // A buffer that comes earlier than expected by more than the tolerance moves the anchor
      // back, so that the queue ends where this buffer starts.
      played_at_ = host_time - span;
    }
  }
  played_.insert(played_.end(), samples, samples + converted->frame_length());
  // The oldest samples are dropped to keep at most 2 s, and the anchor moves forward by their
  // span.
  if (played_.size() > kMaxPlayedSamples) {
    size_t excess = played_.size() - kMaxPlayedSamples;
    played_.erase(played_.begin(), played_.begin() + static_cast<std::ptrdiff_t>(excess));
    played_at_ += ticks(excess);
  }
}

AudioBufferPtr EchoCanceller::cancel(const AudioBuffer& buffer, uint64_t host_time) {
  AudioBufferPtr converted = heard_resampler_.convert(buffer);
  if (!converted || !converted->float_channel(0)) return nullptr;
  const float* samples = converted->float_channel(0);
  std::lock_guard guard(lock_);
  uint64_t span = ticks(heard_.size());
  int64_t off = static_cast<int64_t>(host_time) - static_cast<int64_t>(heard_at_ + span);
  // Unlike the played queue, a gap here is not filled with silence; the anchor simply moves.
  if (heard_.empty() || std::llabs(off) > tolerance_ticks_) {
    // Leftover samples are taken to lie just before this buffer.
    heard_at_ = host_time - span;
  }
  heard_.insert(heard_.end(), samples, samples + converted->frame_length());

  // A remainder of less than one frame stays queued for the next call.
  size_t frames = heard_.size() / frame_;
  if (frames < 1) return nullptr;
  auto out = std::make_shared<AudioBuffer>(format_, frames * frame_);
  out->host_time = heard_at_;
  float* plane = out->float_channel(0);
  std::vector<float> far(frame_);
  for (size_t f = 0; f < frames; ++f) {
    // The far end that may echo into this frame: every played frame that begins
    // before this frame ends.
    while (played_.size() >= frame_ && played_at_ <= heard_at_ + ticks_per_frame_) {
      std::copy_n(played_.begin(), frame_, far.begin());
      quillet_echo_render(echo_, far.data());
      played_.erase(played_.begin(), played_.begin() + static_cast<std::ptrdiff_t>(frame_));
      played_at_ += ticks_per_frame_;
    }
    float* at = plane + f * frame_;
    std::copy_n(heard_.begin(), frame_, at);
    // A module error leaves the frame as the module left it; it still goes on.
    quillet_echo_capture(echo_, at);
    heard_.erase(heard_.begin(), heard_.begin() + static_cast<std::ptrdiff_t>(frame_));
    heard_at_ += ticks_per_frame_;
  }
  out->set_frame_length(frames * frame_);
  return out;
}

size_t EchoCanceller::played_queued() {
  std::lock_guard guard(lock_);
  return played_.size();
}

size_t EchoCanceller::heard_queued() {
  std::lock_guard guard(lock_);
  return heard_.size();
}

}  // namespace quillet::meeting_audio
