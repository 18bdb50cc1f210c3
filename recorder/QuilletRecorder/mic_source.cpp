/*
 * Keeps microphone capture running across device changes. start opens a capture on the source's
 * own serial queue. Each device change or wake schedules a recovery that closes the capture and
 * opens a new one, retrying with growing delays. A generation counter ties every change report and
 * scheduled attempt to the capture it belongs to, so stale ones do nothing. When attempt 3 (the
 * fourth) fails, the state callback is told the microphone is lost, and it is told the microphone
 * is back on the next success. Buffers pass from the capture thread to on_buffer_ under
 * buffer_lock_.
 */
#include "QuilletRecorder/mic_source.h"

#include <algorithm>
#include <cmath>

#include "MeetingAudio/output.h"

namespace quillet::recorder {

namespace output = meeting_audio::output;

std::shared_ptr<MicSource> MicSource::create(MakeCapture make_capture,
                                             std::chrono::duration<double> recovery_delay) {
  return std::shared_ptr<MicSource>(new MicSource(std::move(make_capture), recovery_delay));
}

MicSource::MicSource(MakeCapture make_capture, std::chrono::duration<double> recovery_delay)
    : queue_(meeting_audio::SerialQueue::create("app.quillet.recorder.mic")),
      make_capture_(std::move(make_capture)),
      recovery_delay_(recovery_delay) {}

// The delay doubles with each attempt (exponent capped at 16) and is capped at the larger of the
// base and 5 s. With a 0.3 s base, attempts 0 to 5 wait 0.3, 0.6, 1.2, 2.4, 4.8 and then 5 s.
std::chrono::duration<double> MicSource::recovery_delay_for(std::chrono::duration<double> base,
                                                           int attempt) {
  double seconds = base.count();
  double scaled = seconds * std::pow(2.0, std::min(attempt, 16));
  return std::chrono::duration<double>(std::min(std::max(seconds, 5.0), scaled));
}

tl::expected<void, RecorderError> MicSource::start(OnBuffer on_buffer, OnFailure on_failure,
                                                   OnState on_state) {
  tl::expected<void, RecorderError> result;
  queue_->sync([&] {
    // A second start while active keeps the first callbacks and reports success.
    if (active_) return;
    {
      // on_buffer_ is read on the capture's thread, hence the lock; the other callbacks are
      // touched only on queue_.
      std::lock_guard lock(buffer_lock_);
      on_buffer_ = std::move(on_buffer);
    }
    on_failure_ = std::move(on_failure);
    on_state_ = std::move(on_state);
    active_ = true;
    // Default-device changes reach us through the capture's change callback.
    if (auto opened = open_capture(); !opened) {
      // A failed open undoes the start, so a later start can try again.
      close();
      result = tl::unexpected(opened.error());
    }
  });
  return result;
}

void MicSource::stop() {
  queue_->sync([&] { close(); });
}

void MicSource::input_changed() {
  queue_->async([weak = weak_from_this()] {
    // Starts a fresh recovery at attempt 0, which supersedes any retry already scheduled.
    if (auto self = weak.lock(); self && self->active_) self->schedule_recovery(0);
  });
}

tl::expected<void, RecorderError> MicSource::open_capture() {
  capture_ = make_capture_();
  std::weak_ptr<MicSource> weak = weak_from_this();
  // Copied now, so change reports from this capture can be recognised as stale after a later
  // reopen.
  long generation = generation_;
  auto on_buffer = [weak](AudioBufferPtr buffer) {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->buffer_lock_);
      if (self->on_buffer_) self->on_buffer_(std::move(buffer));
    }
  };
  auto on_change = [weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    self->queue_->async([weak, generation] {
      auto self = weak.lock();
      // A change reported by a capture that has since been replaced is ignored.
      if (self && self->active_ && self->generation_ == generation) self->schedule_recovery(0);
    });
  };
  return capture_->start(on_buffer, on_change);
}

void MicSource::schedule_recovery(int attempt) {
  // A newer generation makes every earlier scheduled attempt do nothing.
  long generation = ++generation_;
  auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      recovery_delay_for(recovery_delay_, attempt));
  queue_->async_after(delay, [weak = weak_from_this(), attempt, generation] {
    if (auto self = weak.lock()) self->recover(attempt, generation);
  });
}

void MicSource::recover(int attempt, long generation) {
  // Skips attempts made stale by a newer schedule or by close.
  if (!active_ || generation_ != generation) return;
  if (capture_) capture_->stop();
  capture_.reset();
  if (auto opened = open_capture(); opened) {
    output::log("microphone capture restored after device change");
    if (lost_) {
      lost_ = false;
      if (on_state_) on_state_(MicState::back);
    }
    return;
  } else {
    if (capture_) capture_->stop();
    capture_.reset();
    // Only attempt 3 reports the loss, and lost_ keeps it to once until a success clears it.
    if (attempt == 3 && !lost_) {
      lost_ = true;
      output::log("microphone lost, still trying: " + opened.error().description());
      if (on_state_) on_state_(MicState::lost);
    }
  }
  // After a failure, retries continue for as long as the source stays active.
  schedule_recovery(attempt + 1);
}

void MicSource::close() {
  active_ = false;
  // Bumping the generation turns pending recoveries and the old capture's change reports into
  // no-ops.
  ++generation_;
  if (capture_) capture_->stop();
  capture_.reset();
  lost_ = false;
  on_state_ = nullptr;
  {
    std::lock_guard lock(buffer_lock_);
    on_buffer_ = nullptr;
  }
  on_failure_ = nullptr;
}

}  // namespace quillet::recorder
