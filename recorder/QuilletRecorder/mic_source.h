#pragma once
// Keeps the microphone's audio flowing for a whole recording: restarts the capture
// after device changes and wake-ups on a retry schedule, and reports only that the
// microphone is lost (once per outage) and that it is back.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include <tl/expected.hpp>

#include "MeetingAudio/audio_buffer.h"
#include "MeetingAudio/dispatch.h"
#include "QuilletRecorder/recorder_error.h"

namespace quillet::recorder {

using meeting_audio::AudioBufferPtr;

enum class MicState { lost, back };

// A capture back end. Buffers arrive on the back end's own thread; `on_change`
// tells that the device or its configuration changed (from any thread).
class MicCapture {
 public:
  virtual ~MicCapture() = default;
  virtual tl::expected<void, RecorderError> start(std::function<void(AudioBufferPtr)> on_buffer,
                                                  std::function<void()> on_change) = 0;
  virtual void stop() = 0;
};

class MicSource : public std::enable_shared_from_this<MicSource> {
 public:
  using MakeCapture = std::function<std::unique_ptr<MicCapture>()>;
  using OnBuffer = std::function<void(AudioBufferPtr)>;
  using OnFailure = std::function<void(const RecorderError&)>;
  using OnState = std::function<void(MicState)>;

  static std::shared_ptr<MicSource> create(MakeCapture make_capture,
                                           std::chrono::duration<double> recovery_delay);

  // Runs on the source's queue; the caller waits. An active source just succeeds.
  tl::expected<void, RecorderError> start(OnBuffer on_buffer, OnFailure on_failure, OnState on_state);
  // Closes the capture; no buffer is delivered after it returns.
  void stop();
  // The input may have changed (device change, wake): reopen the capture.
  void input_changed();

  // Delay before recovery attempt `attempt` (0-based).
  static std::chrono::duration<double> recovery_delay_for(std::chrono::duration<double> base, int attempt);

 private:
  MicSource(MakeCapture make_capture, std::chrono::duration<double> recovery_delay);
  tl::expected<void, RecorderError> open_capture();
  void schedule_recovery(int attempt);
  void recover(int attempt, long generation);
  void close();

  std::shared_ptr<meeting_audio::SerialQueue> queue_;
  MakeCapture make_capture_;
  std::chrono::duration<double> recovery_delay_;
  // Touched on queue_ only.
  std::unique_ptr<MicCapture> capture_;
  OnFailure on_failure_;
  OnState on_state_;
  bool lost_ = false;
  long generation_ = 0;
  bool active_ = false;
  // Guards on_buffer_, which the capture thread calls.
  std::mutex buffer_lock_;
  OnBuffer on_buffer_;
};

}  // namespace quillet::recorder
