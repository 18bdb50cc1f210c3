/*
 * Records what the sound server plays as 48 kHz mono float, either from the default sink's monitor
 * or from one monitor stream per sink input of the chosen clients. In the first case there is one
 * stream, kept under PA_INVALID_INDEX and reopened when a server event shows a new default sink;
 * in the second, sink-input events open and close streams as inputs come, move and go. start
 * connects, subscribes and opens the first streams with the loop locked, and later events run on
 * the loop thread through open_stream and close_stream. on_read hands each fragment to deliver,
 * which passes one stream straight through and mixes several in 20 ms blocks.
 */
#include "QuilletRecorder/pulse_tap.h"

#include <algorithm>
#include <string>

namespace quillet::recorder {

using meeting_audio::AudioBuffer;
using meeting_audio::AudioFormat;

namespace {

// 48000 / 50 = 960 frames; at 4 bytes per mono float frame that is the 3840-byte fragsize asked
// for in open_stream.
constexpr size_t kBlock = PulseTap::kRate / 50;  // 20 ms: the fragment asked for and the mixing step
const pa_sample_spec kSpec{PA_SAMPLE_FLOAT32NE, PulseTap::kRate, 1};
// The key that deliver and on_read use for the everything tap, the same value open_stream stores
// that tap's stream under.
constexpr uint32_t kEverything = PA_INVALID_INDEX;

struct DefaultSink {
  pa_threaded_mainloop* loop;
  std::string sink;
  std::string monitor;
};

// Leaves monitor empty when there is no default sink name, or when the lookup yields no entry with
// a monitor name. The reply callback signals the loop on every call, including the end-of-list
// one.
void read_default_sink(PulseConnection& connection, DefaultSink& query) {
  query.sink = connection.default_sink_name();
  if (query.sink.empty()) return;
  connection.run([&](pa_context* c) {
    return pa_context_get_sink_info_by_name(
        c, query.sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto* q = static_cast<DefaultSink*>(data);
          if (eol == 0 && info && info->monitor_source_name) q->monitor = info->monitor_source_name;
          pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query);
  });
}

}  // namespace

// Returns "" for the same cases as read_default_sink.
std::string default_sink_monitor(PulseConnection& connection) {
  DefaultSink query{connection.loop(), {}, {}};
  read_default_sink(connection, query);
  return query.monitor;
}

PulseTap::PulseTap(std::optional<std::vector<uint32_t>> clients) : clients_(std::move(clients)) {}

PulseTap::~PulseTap() { stop(); }

tl::expected<void, RecorderError> PulseTap::start(OnBuffer on_buffer) {
  auto connected = PulseConnection::connect("quillet-recorder playback tap");
  if (!connected) return tl::unexpected(RecorderError::tap("create tap: " + connected.error()));
  connection_ = std::move(*connected);
  on_buffer_ = std::move(on_buffer);

  // The everything tap resolves its monitor before the loop is locked. Recording default_sink_
  // lets follow_default_sink ignore server events that leave the default unchanged.
  if (!clients_) {
    DefaultSink query{connection_->loop(), {}, {}};
    read_default_sink(*connection_, query);
    if (query.monitor.empty()) return tl::unexpected(RecorderError::tap("create tap: no default sink"));
    default_sink_ = query.sink;
    monitor_ = query.monitor;
  }

  pa_threaded_mainloop* loop = connection_->loop();
  pa_threaded_mainloop_lock(loop);
  pa_context* context = connection_->context();
  // The callback and subscription are set while the loop is locked, so no event is handled before
  // the first streams below exist.
  pa_context_set_subscribe_callback(context, &PulseTap::on_event, this);
  // A per-client tap needs sink-input new, change and remove events. The everything tap only needs
  // server changes, where a default-sink switch shows up.
  auto mask = clients_ ? PA_SUBSCRIPTION_MASK_SINK_INPUT : PA_SUBSCRIPTION_MASK_SERVER;
  pa_operation_unref(pa_context_subscribe(context, mask, nullptr, nullptr));
  std::string error;
  if (!clients_) {
    pa_stream* stream = open_stream(monitor_.c_str(), PA_INVALID_INDEX);
    if (!stream) error = "start: " + connection_->last_error();
  } else {
    // Every sink input that exists now; later ones arrive as events.
    pa_operation* op = pa_context_get_sink_input_info_list(
        context,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
          // attach_sink_input only starts an async sink lookup, so these streams may connect after
          // start returns. The end-of-list call signals so the wait below wakes.
          auto* self = static_cast<PulseTap*>(data);
          if (eol == 0 && info) self->attach_sink_input(*info);
          if (eol != 0) pa_threaded_mainloop_signal(self->connection_->loop(), 0);
        },
        this);
    // pa_threaded_mainloop_wait releases the lock while it sleeps, which lets the loop thread run
    // the list callback.
    if (!op) {
      error = "start: " + connection_->last_error();
    } else {
      while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
      pa_operation_unref(op);
    }
  }
  pa_threaded_mainloop_unlock(loop);
  // On failure connection_ and any opened stream stay in place; stop, or the destructor, tears
  // them down.
  if (!error.empty()) return tl::unexpected(RecorderError::tap(error));
  return {};
}

// Idempotent: connection_ is reset at the end, so a second call returns at once.
void PulseTap::stop() {
  if (!connection_) return;
  pa_threaded_mainloop* loop = connection_->loop();
  pa_threaded_mainloop_lock(loop);
  // Set under the lock, so every callback that runs later sees it and opens nothing more.
  stopped_ = true;
  pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
  while (!streams_.empty()) close_stream(streams_.begin()->first);
  pa_threaded_mainloop_unlock(loop);
  connection_.reset();  // stops the loop thread
  on_buffer_ = nullptr;
}

// Returns null and leaves streams_ untouched on any failure. On success the stream is stored under
// sink_input, which is PA_INVALID_INDEX for the everything tap.
pa_stream* PulseTap::open_stream(const char* device, uint32_t sink_input) {
  pa_proplist* props = pa_proplist_new();
  // Never listed as a program that plays or records.
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "app.quillet.recorder");
  pa_stream* stream = pa_stream_new_with_proplist(connection_->context(), "meeting playback", &kSpec, nullptr, props);
  pa_proplist_free(props);
  if (!stream) return nullptr;
  // Restricts the recording to that one sink input's share of the monitor.
  if (sink_input != PA_INVALID_INDEX && pa_stream_set_monitor_stream(stream, sink_input) < 0) {
    pa_stream_unref(stream);
    return nullptr;
  }
  pa_stream_set_read_callback(stream, &PulseTap::on_read, this);
  pa_buffer_attr attr{};
  // maxlength -1 leaves the limit to the server. With ADJUST_LATENCY, fragsize becomes the latency
  // target. DONT_MOVE keeps the server from moving the stream to another source.
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(kBlock * sizeof(float));
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream, device, &attr, flags) < 0) {
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_unref(stream);
    return nullptr;
  }
  streams_[sink_input].stream = stream;
  return stream;
}

// A missing key is a no-op. Any samples still queued for the stream are discarded with it.
void PulseTap::close_stream(uint32_t key) {
  auto it = streams_.find(key);
  if (it == streams_.end()) return;
  pa_stream* stream = it->second.stream;
  streams_.erase(it);
  // The callback is cleared before disconnecting, so on_read is not called for a stream whose
  // entry is gone.
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

void PulseTap::attach_sink_input(const pa_sink_input_info& info) {
  // binary_search needs clients_ sorted. An input already streamed is left alone.
  if (stopped_ || !clients_ || !std::binary_search(clients_->begin(), clients_->end(), info.client)) return;
  if (streams_.count(info.index)) return;
  // The monitor of the sink that the input plays on, named by its index.
  struct Lookup {
    PulseTap* self;
    uint32_t sink_input;
  };
  pa_operation* op = pa_context_get_sink_info_by_index(
      connection_->context(), info.sink,
      [](pa_context*, const pa_sink_info* sink, int eol, void* data) {
        auto* lookup = static_cast<Lookup*>(data);
        // Checked again because stop or another event may have run between the request and this
        // reply.
        if (eol == 0 && sink && !lookup->self->stopped_ && !lookup->self->streams_.count(lookup->sink_input)) {
          // The monitor is named by its source index written in decimal.
          std::string device = std::to_string(sink->monitor_source);
          lookup->self->open_stream(device.c_str(), lookup->sink_input);
        }
        if (eol != 0) delete lookup;
      },
      new Lookup{this, info.index});
  if (op) pa_operation_unref(op);
}

// Two chained async queries: server info for the default sink name, then that sink for its
// monitor.
void PulseTap::follow_default_sink() {
  pa_operation* op = pa_context_get_server_info(
      connection_->context(),
      [](pa_context* c, const pa_server_info* info, void* data) {
        auto* self = static_cast<PulseTap*>(data);
        if (self->stopped_ || !info || !info->default_sink_name || self->default_sink_ == info->default_sink_name) {
          return;
        }
        // Updated before the monitor is known, so a repeated event for the same sink does not
        // start a second lookup.
        self->default_sink_ = info->default_sink_name;
        pa_operation* next = pa_context_get_sink_info_by_name(
            c, info->default_sink_name,
            [](pa_context*, const pa_sink_info* sink, int eol, void* data) {
              auto* self = static_cast<PulseTap*>(data);
              if (eol != 0 || !sink || !sink->monitor_source_name || self->stopped_) return;
              // Replaces the single stream. If opening the new monitor fails, the tap has no
              // stream until the next change.
              self->close_stream(kEverything);
              self->monitor_ = sink->monitor_source_name;
              self->open_stream(self->monitor_.c_str(), PA_INVALID_INDEX);
            },
            self);
        if (next) pa_operation_unref(next);
      },
      this);
  if (op) pa_operation_unref(op);
}

void PulseTap::on_event(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* data) {
  auto* self = static_cast<PulseTap*>(data);
  if (self->stopped_) return;
  auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    self->follow_default_sink();
  } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
    // A removed input's stream is closed; its queued samples are dropped.
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      self->close_stream(index);
      return;
    }
    // New, or moved to another sink (its monitor stream then ended): attach again.
    if (auto it = self->streams_.find(index);
        it != self->streams_.end() && PA_STREAM_IS_GOOD(pa_stream_get_state(it->second.stream))) {
      return;
    }
    // A stream that is not in a good state, for example after its input moved sinks, is closed
    // first so attach_sink_input's existing-entry check lets it reattach.
    self->close_stream(index);
    pa_operation* op = pa_context_get_sink_input_info(
        context, index,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
          if (eol == 0 && info) static_cast<PulseTap*>(data)->attach_sink_input(*info);
        },
        self);
    if (op) pa_operation_unref(op);
  }
}

void PulseTap::on_read(pa_stream* stream, size_t, void* data) {
  auto* self = static_cast<PulseTap*>(data);
  uint32_t key = kEverything;
  if (self->clients_) {
    // Per-client streams are keyed by the sink input they monitor, read back from the stream
    // itself.
    key = pa_stream_get_monitor_stream(stream);
  }
  const void* bytes = nullptr;
  size_t size = 0;
  while (pa_stream_readable_size(stream) > 0) {
    // Stops without dropping when the peek fails or nothing is there.
    if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) return;
    size_t frames = size / sizeof(float);
    if (bytes && frames > 0 && !self->stopped_) {
      self->deliver(key, static_cast<const float*>(bytes), frames);
    } else if (!bytes && frames > 0 && !self->stopped_) {
      // A hole: nothing was played there; it stays in the timeline as silence.
      std::vector<float> zeros(frames, 0.0f);
      self->deliver(key, zeros.data(), frames);
    }
    // Dropped after every peek, holes included, so the read index advances.
    pa_stream_drop(stream);
  }
}

void PulseTap::deliver(uint32_t key, const float* samples, size_t frames) {
  if (!on_buffer_) return;
  uint64_t now = meeting_audio::host_time_now();
  // With zero or one stream the fragment passes through at whatever length it came, without
  // queueing.
  if (streams_.size() <= 1) {
    AudioBuffer buffer(AudioFormat::standard(kRate, 1), frames);
    std::copy(samples, samples + frames, buffer.float_channel(0));
    buffer.host_time = now;
    on_buffer_(buffer, now);
    return;
  }
  // Several sink inputs: each stream's samples wait in its queue; whenever one queue
  // holds a block, a block of the sum of what every queue holds goes out.
  auto it = streams_.find(key);
  if (it == streams_.end()) return;
  // For example, A has 1000 samples queued and B 300: one 960-sample block sums A's first 960 with
  // all 300 of B's. A keeps 40 and B is empty.
  it->second.pending.insert(it->second.pending.end(), samples, samples + frames);
  while (it->second.pending.size() >= kBlock) {
    AudioBuffer mixed(AudioFormat::standard(kRate, 1), kBlock);
    float* out = mixed.float_channel(0);
    for (auto& [_, other] : streams_) {
      size_t take = std::min(kBlock, other.pending.size());
      for (size_t i = 0; i < take; ++i) out[i] += other.pending[i];
      other.pending.erase(other.pending.begin(), other.pending.begin() + static_cast<std::ptrdiff_t>(take));
    }
    // Every block from one call carries this read's time.
    mixed.host_time = now;
    on_buffer_(mixed, now);
  }
}

}  // namespace quillet::recorder
