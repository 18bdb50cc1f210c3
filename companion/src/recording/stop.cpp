/*
 * Stops a recording and tracks the note updates that follow it. `stop_meeting` flags the current
 * recording as stopping under the current lock and sends the stop line. It then starts a watchdog
 * that kills the child when the recorder goes quiet or the stop drags on. Marking notes as
 * "transcribing" runs in detached tasks counted in an atomic, which `note_marks_done` polls.
 * `finish_for_update` stops the recording, then polls the current recording and the journal until
 * the record is finished or time runs out.
 */
#include "recording/stop.h"

#include "runtime/coroutine_warnings.h"
#include "app/state.h"
#include "base/log.h"
#include "commands/events.h"
#include "recording/ops.h"
#include "recording/meetings.h"
#include "recording/question.h"
#include "runtime/time.h"
#include "app/shell_hooks.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace quillet::recorder {
namespace {

// Ends the count of a note mark even when the mark's task is torn down.
struct CountedMark {
  std::atomic<int>& in_flight;
  // The decrement sits in a destructor, so the count drops even when the task is destroyed before
  // the mark returns.
  ~CountedMark() { in_flight.fetch_sub(1); }
};

runtime::Task<void> counted_mark(std::atomic<int>& in_flight, std::string note_id, base::DateTime end,
                                 api::ApiClient client) {
  CountedMark counted{in_flight};
  co_await mark_transcribing(std::move(note_id), end, std::move(client));
}

}  // namespace

runtime::Task<void> stop_meeting(App& app) {
  Meetings& m = app.state.meetings();
  {
    auto guard = co_await m.current_lock().lock();
    auto& current = m.current();
    if (!current) {
      // With no recording, a stop is taken as a cancel of any start in progress.
      cancel_start(app);
      co_return;
    }
    // A repeated stop does nothing, so the stop line and the watchdog go out once.
    if (current->stopping) co_return;
    current->stopping = true;
    publish_recording(m);
    app.shell.withdraw_ended_notifications();
    if (current->stdin_pipe) (void)co_await write_line(*current->stdin_pipe, kStopLine);
    json::Value stopping = {{"clientId", current->client_id},
                            {"noteId", current->note_id ? json::Value(*current->note_id) : json::Value(nullptr)},
                            {"type", "stopping"}};
    events::emit_all(events::kMeetingEvent, stopping);
    // Counts the stop as output, so the watchdog measures silence from the stop onward.
    m.touch_output();
    asio::co_spawn(app.executor, stop_watchdog(app, current->client_id, current->child), asio::detached);
  }
  app.shell.refresh_tray();
}

runtime::Task<void> stop_watchdog(App& app, std::string client_id, std::shared_ptr<RecorderChild> child) {
  Meetings& m = app.state.meetings();
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    co_await runtime::sleep_for(m.times.watchdog_period);
    {
      auto guard = co_await m.current_lock().lock();
      const auto& current = m.current();
      // Ends once the recording is gone or another client id has replaced it.
      if (!current || current->client_id != client_id) co_return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Clamped at zero in case the last output time lies after `now`.
    const auto quiet = std::max(now - m.last_output(), std::chrono::steady_clock::duration::zero());
    const auto pending = now - started;
    // Continues only while both limits hold. The child is killed when it is silent past
    // `watchdog_quiet` or the stop has been pending past `watchdog_pending`, even if it is still
    // writing.
    if (quiet <= m.times.watchdog_quiet && pending <= m.times.watchdog_pending) continue;
    QLOG_WARN(kLog, "meeting {}: the recorder did not stop (quiet {:.2f}s), killing it", client_id,
              std::chrono::duration<double>(quiet).count());
    child->kill();
    co_return;
  }
}

runtime::Task<void> mark_transcribing(std::string note_id, base::DateTime end, api::ApiClient client) {
  auto note = co_await client.get_note(note_id);
  if (!note) co_return;
  const auto& data = note->data;
  if (!data || !data->is_object()) co_return;
  auto status = data->find("status");
  // Only a note whose status is still "recording" is patched. A missing or other status is left
  // alone.
  if (status == data->end() || !status->is_string() || status->get<std::string>() != "recording") co_return;
  json::Value patch = {{"endedAt", end.to_rfc3339().value_or("")}, {"status", "transcribing"}};
  auto marked = co_await client.patch_data(note_id, std::move(patch));
  if (!marked) QLOG_INFO(kLog, "meeting {}: not marked transcribing: {}", note_id, marked.error().display());
}

void spawn_mark_transcribing(App& app, std::string note_id, base::DateTime end, api::ApiClient client) {
  auto& in_flight = app.state.meetings().note_marks_in_flight;
  // Counted before spawning, so `note_marks_done` cannot read zero between the spawn and the
  // task's start.
  in_flight.fetch_add(1);
  asio::co_spawn(app.executor, counted_mark(in_flight, std::move(note_id), end, std::move(client)),
                 asio::detached);
}

runtime::Task<bool> note_marks_done(App& app, std::chrono::steady_clock::duration limit) {
  Meetings& m = app.state.meetings();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (m.note_marks_in_flight.load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await runtime::sleep_for(m.times.update_poll);
  }
  co_return true;
}

runtime::Task<tl::expected<void, error::IpcError>> finish_for_update(App& app) {
  Meetings& m = app.state.meetings();
  std::string client_id;
  {
    auto guard = co_await m.current_lock().lock();
    // With no recording there is nothing to finish, and the call succeeds.
    if (!m.current()) co_return tl::expected<void, error::IpcError>{};
    client_id = m.current()->client_id;
  }
  co_await stop_meeting(app);
  const auto deadline = std::chrono::steady_clock::now() + m.times.update_wait;
  for (;;) {
    bool recording = false;
    {
      auto guard = co_await m.current_lock().lock();
      recording = m.current() && m.current()->client_id == client_id;
    }
    if (!recording) {
      auto record = m.journal().load(client_id);
      // Done once the recording is gone and its journal record is absent or finished.
      if (!record || record->finished) co_return tl::expected<void, error::IpcError>{};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return tl::unexpected(error::IpcError::internal("the recorder has not finished saving yet"));
    }
    co_await runtime::sleep_for(m.times.update_poll);
  }
}

}  // namespace quillet::recorder
