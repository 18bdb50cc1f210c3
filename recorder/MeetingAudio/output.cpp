/*
 * Routes messages and diagnostics through replaceable sinks kept in one mutex-guarded global
 * state. By default a message is serialised and queued on a standard-output LineWriter that is
 * never deleted, and a diagnostic is written straight to standard error with a prefix. When that
 * writer finds its reader gone, it runs the registered closed handler.
 */
#include "MeetingAudio/output.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "MeetingAudio/line_writer.h"

namespace quillet::meeting_audio::output {

namespace {

bool all_numbers_finite(const Message& value) {
  // Only floating-point values can be non-finite; integers, strings and other values pass.
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (!all_numbers_finite(item)) return false;
    }
  }
  return true;
}

struct State {
  std::mutex mutex;
  Sink sink;
  LogSink log_sink;
  std::function<void()> on_closed;
};

State& state() {
  static State* s = new State();  // outlives every thread that may still log
  return *s;
}

LineWriter& stdout_writer() {
  // Never deleted, like the state; the handler is copied under the mutex and called after the
  // mutex is released, so it may call set_closed_handler or the sinks.
  static LineWriter* writer = new LineWriter(STDOUT_FILENO, [] {
    std::function<void()> handler;
    {
      std::lock_guard lock(state().mutex);
      handler = state().on_closed;
    }
    if (handler) handler();
  });
  return *writer;
}

void write_to_stdout(const Message& message) {
  std::string line = serialize_line(message);
  if (line.empty()) return;
  stdout_writer().write(std::move(line), droppable(message));
}

void write_to_stderr(const std::string& text) {
  std::string line = "quillet-recorder: " + text + "\n";
  write_all(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

bool droppable(const Message& message) {
  if (!message.is_object()) return false;
  auto type = message.find("type");
  return type != message.end() && type->is_string() && type->get_ref<const std::string&>() == "level";
}

std::string serialize_line(const Message& message) {
  if (!all_numbers_finite(message)) return {};
  try {
    // dump throws on strings that are not valid UTF-8; such a message is dropped.
    return message.dump() + "\n";
  } catch (const nlohmann::json::exception&) {
    return {};  // not valid UTF-8
  }
}

void emit(const Message& message) { sink()(message); }

void error(const std::string& code, const std::string& message) {
  emit({{"type", "error"}, {"code", code}, {"message", message}});
}

void log(const std::string& text) { log_sink()(text); }

// Returns a copy taken under the mutex, so emit calls the sink unlocked and a sink may itself
// replace the sink.
Sink sink() {
  std::lock_guard lock(state().mutex);
  return state().sink ? state().sink : Sink(write_to_stdout);
}

void set_sink(Sink sink) {
  std::lock_guard lock(state().mutex);
  state().sink = std::move(sink);
}

LogSink log_sink() {
  std::lock_guard lock(state().mutex);
  return state().log_sink ? state().log_sink : LogSink(write_to_stderr);
}

void set_log_sink(LogSink sink) {
  std::lock_guard lock(state().mutex);
  state().log_sink = std::move(sink);
}

void set_closed_handler(std::function<void()> handler) {
  std::lock_guard lock(state().mutex);
  state().on_closed = std::move(handler);
}

void flush() { stdout_writer().flush(); }

}  // namespace quillet::meeting_audio::output
