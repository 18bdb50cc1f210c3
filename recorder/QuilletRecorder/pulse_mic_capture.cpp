/*
 * Captures the server's default source as float samples and reports when the capture should be
 * reopened. start connects, looks up the default source, rejects monitors and empty formats,
 * subscribes to server and source events, and opens a record stream that cannot be moved, waiting
 * until it is ready. On the loop thread, on_read deinterleaves each fragment into a planar buffer
 * for on_buffer_. on_stream_state, on_context_state and on_event call changed when the stream or
 * context ends, the default source switches or the source is removed. stop clears every callback
 * under the loop lock before it tears the connection down.
 */
#include "QuilletRecorder/pulse_mic_capture.h"

#include <cstring>

namespace quillet::recorder {

using meeting_audio::AudioBuffer;
using meeting_audio::AudioFormat;

namespace {

// The requested fragment size in frames; with 2 float channels that is 4096 × 8 = 32768 bytes.
constexpr size_t kFramesPerFragment = 4096;

struct SourceQuery {
  pa_threaded_mainloop* loop;
  bool found = false;
  pa_sample_spec spec{};
  // Stays PA_INVALID_INDEX unless the lookup finds the source.
  uint32_t index = PA_INVALID_INDEX;
  bool monitor = false;
};

}  // namespace

PulseMicCapture::~PulseMicCapture() { stop(); }

tl::expected<void, RecorderError> PulseMicCapture::start(std::function<void(AudioBufferPtr)> on_buffer,
                                                         std::function<void()> on_change) {
  auto connected = PulseConnection::connect("quillet-recorder microphone");
  if (!connected) return tl::unexpected(RecorderError::tap("microphone: " + connected.error()));
  connection_ = std::move(*connected);
  on_buffer_ = std::move(on_buffer);
  on_change_ = std::move(on_change);

  source_name_ = connection_->default_source_name();
  // An empty default source name means the server has no microphone; the connection is kept until
  // stop.
  if (source_name_.empty()) return tl::unexpected(RecorderError::no_microphone());

  SourceQuery query{connection_->loop()};
  connection_->run([&](pa_context* context) {
    return pa_context_get_source_info_by_name(
        context, source_name_.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto* q = static_cast<SourceQuery*>(data);
          if (info && eol == 0) {
            q->found = true;
            q->spec = info->sample_spec;
            q->index = info->index;
            q->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
          }
          pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query);
  });
  // A sink's monitor is what the machine plays, not a microphone.
  if (!query.found || query.monitor || query.spec.rate == 0 || query.spec.channels == 0) {
    return tl::unexpected(RecorderError::no_microphone());
  }
  source_index_ = query.index;
  // Keeps the source's rate and channel count but asks for native-endian float, which on_read
  // assumes when it splits channels.
  spec_ = {PA_SAMPLE_FLOAT32NE, query.spec.rate, query.spec.channels};

  pa_threaded_mainloop* loop = connection_->loop();
  pa_threaded_mainloop_lock(loop);
  pa_context* context = connection_->context();
  // Installed with the loop locked and before the stream exists, so the loop thread cannot run a
  // handler against a half-built capture. The subscribe operation is released without waiting for
  // it.
  pa_context_set_state_callback(context, &PulseMicCapture::on_context_state, this);
  pa_context_set_subscribe_callback(context, &PulseMicCapture::on_event, this);
  pa_operation_unref(pa_context_subscribe(
      context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
      nullptr, nullptr));

  stream_ = pa_stream_new(context, "meeting microphone", &spec_, nullptr);
  if (!stream_) {
    std::string error = connection_->last_error();
    pa_threaded_mainloop_unlock(loop);
    return tl::unexpected(RecorderError::tap("microphone: " + error));
  }
  pa_stream_set_state_callback(stream_, &PulseMicCapture::on_stream_state, this);
  pa_stream_set_read_callback(stream_, &PulseMicCapture::on_read, this);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(kFramesPerFragment * pa_frame_size(&spec_));
  // Bound to this source: when it goes away the stream ends and recovery takes over.
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream_, source_name_.c_str(), &attr, flags) < 0) {
    std::string error = connection_->last_error();
    pa_threaded_mainloop_unlock(loop);
    return tl::unexpected(RecorderError::tap("microphone: " + error));
  }
  pa_stream_state_t state;
  // on_stream_state signals the loop on every state change, which wakes this wait. ready_ is still
  // false, so a stream that fails while it is being created is reported only through the return
  // value, not through changed.
  while ((state = pa_stream_get_state(stream_)) == PA_STREAM_CREATING) {
    pa_threaded_mainloop_wait(loop);
  }
  if (state != PA_STREAM_READY) {
    std::string error = connection_->last_error();
    pa_threaded_mainloop_unlock(loop);
    return tl::unexpected(RecorderError::tap("microphone: " + error));
  }
  // From here on, a stream that fails or terminates counts as a change.
  ready_ = true;
  pa_threaded_mainloop_unlock(loop);
  return {};
}

void PulseMicCapture::stop() {
  // Returns at once when nothing was opened or stop has already run, so the destructor can call it
  // again after an explicit stop.
  if (!connection_) return;
  pa_threaded_mainloop* loop = connection_->loop();
  pa_threaded_mainloop_lock(loop);
  pa_context_set_state_callback(connection_->context(), nullptr, nullptr);
  pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
  if (stream_) {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  pa_threaded_mainloop_unlock(loop);
  connection_.reset();  // stops the loop thread
  on_buffer_ = nullptr;
  on_change_ = nullptr;
}

void PulseMicCapture::changed() {
  // Only the first call reports; later calls return at once while reported_ stays set, so a stream
  // failure and a context failure from one outage give one report.
  if (reported_ || !on_change_) return;
  reported_ = true;
  on_change_();
}

void PulseMicCapture::on_read(pa_stream* stream, size_t, void* data) {
  auto* self = static_cast<PulseMicCapture*>(data);
  const void* bytes = nullptr;
  size_t size = 0;
  // Drains everything readable in one callback: each peek yields one fragment, which is dropped
  // after use. A zero size means nothing is queued, so there is nothing to drop.
  while (pa_stream_readable_size(stream) > 0) {
    if (pa_stream_peek(stream, &bytes, &size) < 0) return;
    if (size == 0) return;
    if (bytes) {  // null marks a hole: nothing was captured there
      const uint32_t channels = self->spec_.channels;
      // For example, 32768 bytes with 2 channels gives 32768 / 8 = 4096 frames; interleaved sample
      // i * channels + c goes to plane c at index i.
      const size_t frames = size / (sizeof(float) * channels);
      if (frames > 0 && self->on_buffer_) {
        auto buffer = std::make_shared<AudioBuffer>(AudioFormat::standard(self->spec_.rate, channels), frames);
        buffer->host_time = meeting_audio::host_time_now();
        const auto* in = static_cast<const float*>(bytes);
        for (uint32_t c = 0; c < channels; ++c) {
          float* plane = buffer->float_channel(c);
          for (size_t i = 0; i < frames; ++i) plane[i] = in[i * channels + c];
        }
        self->on_buffer_(std::move(buffer));
      }
    }
    pa_stream_drop(stream);
  }
}

void PulseMicCapture::on_stream_state(pa_stream* stream, void* data) {
  auto* self = static_cast<PulseMicCapture*>(data);
  pa_stream_state_t state = pa_stream_get_state(stream);
  // Before ready_ is set, a failing stream is start's concern. Both state handlers also signal the
  // loop so the waits in start and run wake up.
  if (self->ready_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) self->changed();
  pa_threaded_mainloop_signal(self->connection_->loop(), 0);
}

void PulseMicCapture::on_context_state(pa_context* context, void* data) {
  auto* self = static_cast<PulseMicCapture*>(data);
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) self->changed();
  pa_threaded_mainloop_signal(self->connection_->loop(), 0);
}

void PulseMicCapture::on_event(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* data) {
  auto* self = static_cast<PulseMicCapture*>(data);
  auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  // A server change can mean a new default source. The name is fetched without waiting and
  // compared in the callback, which reports when the default was removed or now names another
  // source.
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
    // The default source may have changed; the source name is checked on the loop.
    pa_operation* op = pa_context_get_server_info(
        self->connection_->context(),
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* self = static_cast<PulseMicCapture*>(data);
          if (info && (!info->default_source_name || self->source_name_ != info->default_source_name)) {
            self->changed();
          }
        },
        self);
    if (op) pa_operation_unref(op);
  } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE &&
             index == self->source_index_) {
    self->changed();
  }
}

}  // namespace quillet::recorder
