/*
 * Writes the optional timing lines. Each free function forwards to one process-wide Timing, whose
 * switch comes from QUILLET_COMPANION_TIMING, whose clock is the steady clock and whose sink
 * writes to standard error. Launch marks measure from a zero point set by the first launch call.
 * begin and end pair up by key through a locked map of start times, and each finished span gives
 * one line.
 */
#include "app/timing.h"

#include "pages/log_text.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillet::timing {
namespace {

// Reached only when the span lock cannot be taken: the lock's name goes to standard error and the
// process aborts instead of going on.
[[noreturn]] void stop_program(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

// One line, written whole under the stream's own lock. A standard error that
// cannot be written (closed, full) loses the line; it never stops the program.
void write_line(const std::string& line) {
  // Line and newline are joined first, so that one write call carries both.
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

// A function-local static, built on the first call from any forwarding function, so the
// environment variable is read only then and later changes to it have no effect.
Timing& process_timing() {
  static Timing timing(enabled_from(std::getenv("QUILLET_COMPANION_TIMING")),
                       [] { return std::chrono::steady_clock::now(); }, write_line);
  return timing;
}

}  // namespace

bool enabled_from(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

Timing::Timing(bool enabled, Clock clock, Sink sink)
    : enabled_(enabled), clock_(std::move(clock)), sink_(std::move(sink)) {}

std::int64_t Timing::ms_since(std::chrono::steady_clock::time_point from) const {
  auto now = clock_();
  // A start after the clock's reading clamps to 0, so from = now + 5 ms gives 0, not -5. The cast
  // truncates, so 1.9 ms reads as 1.
  if (from > now) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
}

void Timing::launch(std::string_view mark) {
  // The zero point is taken at the first launch mark, enabled or not.
  std::call_once(zero_once_, [this] { zero_ = clock_(); });
  if (!enabled_) return;
  sink_(fmt::format("timing: launch {} +{} ms", mark, ms_since(zero_)));
}

void Timing::begin(std::string_view key) {
  // A second begin with the same key overwrites the start, so only the later one is measured.
  if (!enabled_) return;
  auto spans = spans_.lock();
  if (!spans) stop_program("timing lock");
  (**spans)[std::string(key)] = clock_();
}

void Timing::end(std::string_view key, std::string_view phase) {
  if (!enabled_) return;
  std::chrono::steady_clock::time_point started;
  {
    auto spans = spans_.lock();
    if (!spans) stop_program("timing lock");
    auto it = (*spans)->find(std::string(key));
    // An end with no matching begin, or a second end for the same key, writes nothing. Erasing the
    // entry lets each begin yield at most one line.
    if (it == (*spans)->end()) return;
    started = it->second;
    (*spans)->erase(it);
  }
  // The sink runs after the lock is released, so a slow write does not hold up begin or end on
  // other keys.
  sink_(fmt::format("timing: {} {} {} ms", phase, key, ms_since(started)));
}

void Timing::render(std::string_view label, std::string_view report) {
  if (enabled_) sink_(fmt::format("timing: render {} {}", log_text::escape_controls(label), log_text::escape_controls(report)));
}

void Timing::phases(std::string_view label, const Phases& list) {
  // An empty list writes no line at all.
  if (!enabled_ || list.empty()) return;
  std::string joined;
  for (const auto& [name, value] : list) {
    // Pairs are joined as "name value, name value". For example, {{"load",12},{"paint",3}} gives
    // "load 12, paint 3".
    if (!joined.empty()) joined += ", ";
    joined += fmt::format("{} {}", log_text::escape_controls(name), value);
  }
  sink_(fmt::format("timing: phases {} {}", log_text::escape_controls(label), joined));
}

void Timing::operation(std::string_view name, std::string_view phase, std::int64_t ms) {
  if (enabled_) sink_(fmt::format("timing: operation {} {} {} ms", name, phase, ms));
}

bool enabled() { return process_timing().enabled(); }
void launch(std::string_view mark) { process_timing().launch(mark); }
void begin(std::string_view key) { process_timing().begin(key); }
void end(std::string_view key, std::string_view phase) { process_timing().end(key, phase); }
void render(std::string_view label, std::string_view report) { process_timing().render(label, report); }
void phases(std::string_view label, const Phases& list) { process_timing().phases(label, list); }
void operation(std::string_view name, std::string_view phase, std::int64_t ms) {
  process_timing().operation(name, phase, ms);
}

}  // namespace quillet::timing
