/*
 * Opens a PulseAudio client context on its own threaded main loop and answers questions about the
 * server's defaults. connect builds the loop and context, starts the loop thread, then polls the
 * context state until it is ready, fails or the timeout passes. Any early return drops the partly
 * built object, and its destructor frees whatever exists. server_default goes through run with a
 * stack Query that the C callback fills and signals from the loop thread.
 */
#include "QuilletRecorder/pulse_connection.h"

#include <memory>
#include <thread>

namespace quillet::recorder {

tl::expected<std::unique_ptr<PulseConnection>, std::string> PulseConnection::connect(
    const std::string& client_name, std::chrono::milliseconds timeout) {
  // Owned by unique_ptr from the start, so each failure return below destroys what has been made
  // so far.
  std::unique_ptr<PulseConnection> c(new PulseConnection());
  c->loop_ = pa_threaded_mainloop_new();
  if (!c->loop_) return tl::unexpected(std::string("could not create the audio main loop"));
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quillet Recorder");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "app.quillet.recorder");
  c->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop_), client_name.c_str(), props);
  pa_proplist_free(props);
  if (!c->context_) return tl::unexpected(std::string("could not create the audio context"));

  // Signals the loop on every state change, waking any pa_threaded_mainloop_wait. The user data is
  // the loop itself, not the connection.
  pa_context_set_state_callback(
      c->context_, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      c->loop_);
  // With NOAUTOSPAWN no server is started when none is running, so a missing server fails here or
  // during the wait.
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return tl::unexpected(c->last_error());
  }
  if (pa_threaded_mainloop_start(c->loop_) < 0) {
    return tl::unexpected(std::string("could not start the audio main loop"));
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pa_threaded_mainloop_lock(c->loop_);
  pa_context_state_t state;
  // Ends when the context is ready, turns bad, or the deadline passes. The lock is dropped during
  // each 5 ms sleep so the loop thread can make progress.
  while ((state = pa_context_get_state(c->context_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) &&
         std::chrono::steady_clock::now() < deadline) {
    // The state callback signals; a short timed wait keeps the deadline honest.
    pa_threaded_mainloop_unlock(c->loop_);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pa_threaded_mainloop_lock(c->loop_);
  }
  // The error text is read while the loop is still locked.
  std::string error = state == PA_CONTEXT_READY ? "" : c->last_error();
  pa_threaded_mainloop_unlock(c->loop_);
  if (state != PA_CONTEXT_READY) {
    // An empty or "OK" error text, as when the wait ran out of time without a recorded failure, is
    // replaced by a plain message.
    return tl::unexpected(error.empty() || error == "OK" ? std::string("audio server did not answer") : error);
  }
  return c;
}

PulseConnection::~PulseConnection() {
  // Callbacks are cleared under the lock before disconnecting, so the loop thread calls no handler
  // into an object being destroyed. The loop is stopped after unlocking, and only then are the
  // context and loop freed.
  if (loop_) {
    pa_threaded_mainloop_lock(loop_);
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
  }
  if (context_) pa_context_unref(context_);
  if (loop_) pa_threaded_mainloop_free(loop_);
}

std::string PulseConnection::last_error() const {
  return context_ ? pa_strerror(pa_context_errno(context_)) : "no audio context";
}

std::string PulseConnection::default_source_name() { return server_default(false); }

std::string PulseConnection::default_sink_name() { return server_default(true); }

std::string PulseConnection::server_default(bool sink) {
  struct Query {
    std::string name;
    bool sink;
    pa_threaded_mainloop* loop;
  } query{{}, sink, loop_};
  run([&](pa_context* context) {
    return pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* q = static_cast<Query*>(data);
          // A missing reply or missing default leaves name empty, which callers read as having no
          // default.
          const char* name = info ? (q->sink ? info->default_sink_name : info->default_source_name) : nullptr;
          if (name) q->name = name;
          pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query);
  });
  return query.name;
}

}  // namespace quillet::recorder
