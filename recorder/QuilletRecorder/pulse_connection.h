#pragma once
// A connection to the PulseAudio server (or pipewire-pulse) on a threaded main
// loop of its own. Callbacks of the context and its streams run on that loop's
// thread with the loop locked.

#include <chrono>
#include <memory>
#include <string>

#include <pulse/pulseaudio.h>
#include <tl/expected.hpp>

namespace quillet::recorder {

class PulseConnection {
 public:
  // Connects without starting a server; waits at most `timeout` for the answer.
  static tl::expected<std::unique_ptr<PulseConnection>, std::string> connect(
      const std::string& client_name, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // Runs an operation started by `start` (with the loop locked) until it is done;
  // `start` gets the context and must return the operation.
  template <typename Start>
  bool run(Start start) {
    pa_threaded_mainloop_lock(loop_);
    pa_operation* op = start(context_);
    bool ok = op != nullptr;
    if (op) {
      while (pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
             PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        pa_threaded_mainloop_wait(loop_);
      }
      ok = pa_operation_get_state(op) == PA_OPERATION_DONE;
      pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

  // The name of the server's default source, "" when it has none.
  std::string default_source_name();
  // The name of the server's default sink, "" when it has none.
  std::string default_sink_name();
  std::string last_error() const;

 private:
  PulseConnection() = default;
  std::string server_default(bool sink);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace quillet::recorder
