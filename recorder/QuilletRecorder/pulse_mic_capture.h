#pragma once
// Microphone capture from the PulseAudio server's default source, in the
// source's own rate and channel count (conversion happens downstream).

#include <memory>
#include <string>

#include "QuilletRecorder/mic_source.h"
#include "QuilletRecorder/pulse_connection.h"

namespace quillet::recorder {

class PulseMicCapture : public MicCapture {
 public:
  PulseMicCapture() = default;
  ~PulseMicCapture() override;

  tl::expected<void, RecorderError> start(std::function<void(AudioBufferPtr)> on_buffer,
                                          std::function<void()> on_change) override;
  void stop() override;

 private:
  static void on_read(pa_stream* stream, size_t bytes, void* self);
  static void on_stream_state(pa_stream* stream, void* self);
  static void on_context_state(pa_context* context, void* self);
  static void on_event(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);
  void changed();

  std::unique_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
  pa_sample_spec spec_{};
  std::string source_name_;
  uint32_t source_index_ = PA_INVALID_INDEX;
  bool ready_ = false;     // the stream has been recording
  bool reported_ = false;  // a change has been reported; one is enough
  std::function<void(AudioBufferPtr)> on_buffer_;
  std::function<void()> on_change_;
};

}  // namespace quillet::recorder
