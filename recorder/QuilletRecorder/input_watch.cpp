/*
 * Polls PulseAudio for the processes that record from an input and writes one "inputs" JSON line
 * on each tick. Each line carries the sorted, distinct bundle names of those processes, with the
 * recorder's own left out. start_input_watch keeps a single timer at file scope. The timer's
 * callback holds one connection across ticks: it drops the connection when its context stops being
 * good and reconnects on the next check. When there is no connection or the listing fails, the
 * line says "known" false with an empty list.
 */
#include "QuilletRecorder/input_watch.h"

#include <algorithm>
#include <memory>

#include "MeetingAudio/dispatch.h"
#include "MeetingAudio/output.h"
#include "QuilletRecorder/pulse_connection.h"

namespace quillet::recorder {

namespace output = meeting_audio::output;

namespace {

// The one watch of the process; the main queue alone touches it.
std::unique_ptr<meeting_audio::Timer> watch_timer;

}  // namespace

std::vector<std::string> input_apps(const std::vector<AudioProcess>& processes) {
  std::vector<std::string> apps;
  for (const auto& process : processes) {
    if (process.input && !is_own_process(process)) apps.push_back(process.bundle);
  }
  // Sorting first lets std::unique remove every duplicate, because it only collapses equal
  // neighbours; for example [b, a, b] sorts to [a, b, b] and ends as [a, b].
  std::sort(apps.begin(), apps.end());
  apps.erase(std::unique(apps.begin(), apps.end()), apps.end());
  return apps;
}

nlohmann::json inputs_message(const std::optional<std::vector<std::string>>& apps) {
  return {{"type", "inputs"},
          {"supported", true},
          {"known", apps.has_value()},
          {"apps", apps ? *apps : std::vector<std::string>{}}};
}

void start_input_watch(std::chrono::steady_clock::duration interval) {
  // A watch that is already running keeps its timer, and nothing here resets it, so the watch
  // lasts as long as the process.
  if (watch_timer) return;
  // One connection for the watch's life, made again when the server went away.
  auto connection = std::make_shared<std::unique_ptr<PulseConnection>>();
  watch_timer = std::make_unique<meeting_audio::Timer>(
      std::chrono::steady_clock::duration::zero(), interval, [connection] {
        // A context that is no longer good (failed, terminated) is dropped, so the check below
        // reconnects within this same tick.
        if (*connection && !PA_CONTEXT_IS_GOOD(pa_context_get_state((*connection)->context()))) connection->reset();
        if (!*connection) {
          // Waits up to one second; a failed attempt leaves the slot empty, so this tick reports
          // "known" false and the next tick tries again.
          if (auto made = PulseConnection::connect("quillet-recorder input watch", std::chrono::seconds(1))) {
            *connection = std::move(*made);
          }
        }
        // Stays empty when there is no connection or the listing fails, which gives "known" false.
        std::optional<std::vector<std::string>> apps;
        if (*connection) {
          if (auto processes = list_audio_processes(**connection)) apps = input_apps(*processes);
        }
        output::emit(inputs_message(apps));
      });
}

}  // namespace quillet::recorder
