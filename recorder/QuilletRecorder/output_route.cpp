/*
 * Decides whether the default output is private and keeps a timestamped reading of it.
 * is_private_route classifies a sink from its form factor, port type, port name and bus, and
 * default_sink_is_private fills those traits from a single sink query. OutputRoute::check samples
 * the Headphones function and the meeting clock and records in reading_ the last time the output
 * was aloud; echo_free_annotation turns that reading into the "echoFree" mark for a segment start.
 * read and echo_free_annotation share reading_ with check under lock_.
 */
#include "QuilletRecorder/output_route.h"

#include <nlohmann/json.hpp>
#include <pulse/pulseaudio.h>

#include "MeetingAudio/output.h"
#include "QuilletRecorder/pulse_connection.h"

namespace quillet::recorder {

namespace output = meeting_audio::output;

// Tried from most to least specific: form factor, then the active port's type, then port name,
// then bus with port name. A sink matching none of these is not private.
bool is_private_route(const SinkTraits& sink) {
  for (const char* factor : {"headphone", "headset", "handset", "hands-free"}) {
    if (sink.form_factor == factor) return true;
  }
  switch (sink.port_type) {
    case PA_DEVICE_PORT_TYPE_HEADPHONES:
    case PA_DEVICE_PORT_TYPE_HEADSET:
    case PA_DEVICE_PORT_TYPE_HANDSET:
    case PA_DEVICE_PORT_TYPE_EARPIECE:
    case PA_DEVICE_PORT_TYPE_HANDSFREE:
      return true;
    default:
      break;
  }
  // Older servers give no port type; the analog jack's port is named for what it is.
  if (sink.port_name.find("headphones") != std::string::npos) return true;
  // A Bluetooth device in a profile with a microphone is a headset.
  if (sink.bus == "bluetooth" && (sink.port_name.find("headset") != std::string::npos ||
                                  sink.port_name.find("handsfree") != std::string::npos)) {
    return true;
  }
  return false;
}

bool default_sink_is_private(PulseConnection& connection) {
  struct Query {
    pa_threaded_mainloop* loop;
    std::string sink;
    bool found = false;
    SinkTraits traits;
  } query{connection.loop(), connection.default_sink_name(), false, {}};
  // A server with no default sink counts as not private, and no query is made.
  if (query.sink.empty()) return false;
  // run blocks until the operation is done; the callback runs for each info record and once more
  // with eol set, copying traits only from a real record and signalling the waiting loop each
  // time.
  connection.run([&](pa_context* c) {
    return pa_context_get_sink_info_by_name(
        c, query.sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto* q = static_cast<Query*>(data);
          if (eol == 0 && info) {
            q->found = true;
            auto prop = [&](const char* key) {
              const char* v = pa_proplist_gets(info->proplist, key);
              return std::string(v ? v : "");
            };
            q->traits.bus = prop(PA_PROP_DEVICE_BUS);
            q->traits.form_factor = prop(PA_PROP_DEVICE_FORM_FACTOR);
            if (info->active_port) {
              q->traits.port_type = info->active_port->type;
              q->traits.port_name = info->active_port->name ? info->active_port->name : "";
            }
          }
          pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query);
  });
  return query.found && is_private_route(query.traits);
}

std::shared_ptr<OutputRoute> OutputRoute::create(meeting_audio::MeetingClock clock, Headphones headphones,
                                                 std::chrono::steady_clock::duration interval) {
  if (!headphones) {
    // One connection for the life of the route; a lost server reads as "aloud".
    auto connection = std::make_shared<std::unique_ptr<PulseConnection>>();
    // The connection sits in a shared holder captured by the lambda so it can be replaced. A
    // missing or failed context is rebuilt on the next check with a 2 s limit, and a failed
    // connect answers false.
    headphones = [connection]() {
      if (!*connection || !PA_CONTEXT_IS_GOOD(pa_context_get_state((*connection)->context()))) {
        auto made = PulseConnection::connect("quillet-recorder output route", std::chrono::seconds(2));
        if (!made) return false;
        *connection = std::move(*made);
      }
      return default_sink_is_private(**connection);
    };
  }
  return std::shared_ptr<OutputRoute>(new OutputRoute(std::move(clock), std::move(headphones), interval));
}

OutputRoute::OutputRoute(meeting_audio::MeetingClock clock, Headphones headphones,
                         std::chrono::steady_clock::duration interval)
    : clock_(std::move(clock)), headphones_(std::move(headphones)), interval_(interval) {}

void OutputRoute::start() {
  check();
  timer_ = std::make_unique<meeting_audio::Timer>(interval_, interval_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->check();
  });
}

void OutputRoute::stop() { timer_.reset(); }

void OutputRoute::check() {
  // The sink query and the clock are read before lock_ is taken, so a slow query does not hold up
  // read().
  bool free = headphones_();
  int64_t now = clock_();
  std::lock_guard guard(lock_);
  // Stamped on every aloud check, not just on the transition, so aloud_at holds the latest time
  // the output was heard aloud.
  if (!free) reading_.aloud_at = now;
  // Logs only transitions; the reading starts with free false, so a first check that finds the
  // output aloud logs nothing.
  if (free != reading_.free) output::log(free ? "output: headphones" : "output: aloud");
  reading_.free = free;
}

OutputRoute::Reading OutputRoute::read() {
  std::lock_guard guard(lock_);
  return reading_;
}

nlohmann::json OutputRoute::echo_free_annotation(int64_t start_ms) {
  Reading now = read();
  // aloud_at < start_ms − 1000, without overflowing at the smallest start.
  if (now.free && (now.aloud_at == std::numeric_limits<int64_t>::min() || now.aloud_at + 1000 < start_ms)) {
    return {{"echoFree", true}};
  }
  return nlohmann::json::object();
}

}  // namespace quillet::recorder
