#pragma once
// What the machine plays, recorded through the sound server: either everything
// (the monitor of the default sink, following the default when it changes) or only
// what a set of clients plays (one monitor stream per sink input of those clients,
// new sink inputs included, mixed into one stream). Buffers are 48 kHz mono float
// and arrive on the tap's own thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "MeetingAudio/audio_buffer.h"
#include "QuilletRecorder/pulse_connection.h"
#include "QuilletRecorder/recorder_error.h"

namespace quillet::recorder {

class PulseTap {
 public:
  using OnBuffer = std::function<void(const meeting_audio::AudioBuffer& buffer, uint64_t host_time)>;
  static constexpr uint32_t kRate = 48000;

  // No clients: everything the default sink plays. Clients (sorted): only theirs.
  explicit PulseTap(std::optional<std::vector<uint32_t>> clients);
  ~PulseTap();
  PulseTap(const PulseTap&) = delete;
  PulseTap& operator=(const PulseTap&) = delete;

  const std::optional<std::vector<uint32_t>>& clients() const { return clients_; }
  // Fails with the step that failed ("create tap: ...", "start: ...").
  tl::expected<void, RecorderError> start(OnBuffer on_buffer);
  // Safe at any time and more than once; no buffer arrives after it returns.
  void stop();

 private:
  struct Stream {
    pa_stream* stream = nullptr;
    std::deque<float> pending;  // samples not yet mixed
  };

  static void on_event(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);
  static void on_read(pa_stream* stream, size_t bytes, void* self);
  // Loop thread, loop locked.
  pa_stream* open_stream(const char* device, uint32_t sink_input);
  void close_stream(uint32_t key);
  void follow_default_sink();
  void attach_sink_input(const pa_sink_input_info& info);
  void deliver(uint32_t key, const float* samples, size_t frames);

  std::optional<std::vector<uint32_t>> clients_;
  std::unique_ptr<PulseConnection> connection_;
  OnBuffer on_buffer_;
  bool stopped_ = false;
  // Loop thread (or the caller with the loop locked). Keyed by sink input; the
  // everything tap keeps its one stream under PA_INVALID_INDEX.
  std::map<uint32_t, Stream> streams_;
  std::string monitor_;  // the everything tap's current monitor source
  std::string default_sink_;
};

// The monitor source of the default sink, "" when there is none.
std::string default_sink_monitor(PulseConnection& connection);

}  // namespace quillet::recorder
