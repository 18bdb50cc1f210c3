/*
 * Turns a parsed notification response into work: run_response dispatches on the variant's
 * alternative to open a note window, record a call, open or join a calendar meeting, stop the
 * current recording, or dismiss the ended question. Calendar keys are first resolved to a meeting
 * note through calendar::meeting_note, and recording goes through recorder::start_meeting with a
 * StartOptions built here. A failure to record is logged and also brings up the popover, while a
 * failure only to open a note is logged.
 */
#include "awareness/notification_actions.h"

#include "app/state.h"
#include "app/shell_hooks.h"
#include "app/words.h"
#include "awareness/calendar.h"
#include "awareness/meeting_link.h"
#include "base/log.h"
#include "recording/meetings.h"
#include "recording/ops.h"
#include "recording/start.h"
#include "recording/stop.h"

namespace quillet::notifications {

namespace {

constexpr std::string_view kActionsTarget = "quillet_companion_lib::notifications";

void open_note(App& app, const std::string& note_id) {
  app.shell.open_note_window(note_id, recorder::note_workspace(app, note_id));
}

// A note that was recorded already, or is gone: the call is recorded into a note of its own.
bool worth_retry_without_note(const error::IpcError& e) {
  return (e.kind == error::IpcError::Kind::Recorder && e.code == "recorded") ||
         e.kind == error::IpcError::Kind::NotFound;
}

// Only the recording of this note that is not already stopping is ended. The check runs under the
// meetings' lock, but the guard's scope closes before stop_meeting is awaited, so the stop runs
// without that lock held here.
runtime::Task<void> end_recording(App& app, std::string note_id) {
  auto& m = recorder::meetings(app);
  bool ours = false;
  {
    auto guard = co_await m.current_lock().lock();
    const auto& current = m.current();
    ours = current && !current->stopping && current->note_id == note_id;
  }
  if (ours) co_await recorder::stop_meeting(app);
}

}  // namespace

runtime::Task<void> record_call(App& app, std::string title, std::string name, std::optional<std::string> target) {
  std::optional<std::string> note_id = target;
  // A target "k:abc" becomes the note of calendar key "abc"; if that lookup fails, note_id is none
  // and the call is recorded without a note, as with no target at all.
  if (target && target->starts_with("k:")) {
    auto note = co_await calendar::meeting_note(app, target->substr(2));
    note_id = note ? std::optional<std::string>(note->id) : std::nullopt;
  }
  meeting::StartOptions options;
  options.call = name;
  options.note_id = note_id;
  options.title = title;
  auto started = co_await recorder::start_meeting(app, options);
  // Retries once, without the note, only when a note was named and the error is one of the two
  // kinds above; any other error goes straight to the warning.
  if (!started && note_id && worth_retry_without_note(started.error())) {
    options.note_id.reset();
    started = co_await recorder::start_meeting(app, options);
  }
  if (!started) {
    QLOG_WARN(kActionsTarget, "could not record the call: {}", started.error().display());
    app.shell.show_popover();
  }
}

runtime::Task<void> open_event(App& app, std::string key, bool join) {
  auto note = co_await calendar::meeting_note(app, key);
  if (!join) {
    if (note) {
      open_note(app, note->id);
    } else {
      QLOG_WARN(kActionsTarget, "could not open the calendar meeting: {}", note.error().display());
    }
    co_return;
  }
  if (!note) {
    QLOG_WARN(kActionsTarget, "could not record the calendar meeting: {}", note.error().display());
    app.shell.show_popover();
    co_return;
  }
  // The link is optional: a missing, non-string or non-web link only skips opening it, and
  // recording into the note still starts.
  if (note->data && note->data->is_object()) {
    auto link = note->data->find("link");
    if (link != note->data->end() && link->is_string()) {
      if (auto web = awareness::web_link(link->get<std::string>())) {
        app.shell.open_link(*web);
      } else {
        QLOG_INFO(kActionsTarget, "meeting link not opened: not a web address");
      }
    }
  }
  meeting::StartOptions options;
  options.note_id = note->id;
  auto started = co_await recorder::start_meeting(app, options);
  if (!started) {
    QLOG_WARN(kActionsTarget, "could not record the calendar meeting: {}", started.error().display());
    app.shell.show_popover();
  }
}

// Call's title is the current words' call_in text with "{app}" replaced by the call's name. Keep
// ignores its note id: dismiss_ended acts on the ended recording as a whole.
runtime::Task<void> run_response(App& app, Response response) {
  if (auto* open = std::get_if<Open>(&response)) {
    open_note(app, open->note_id);
  } else if (auto* call = std::get_if<Call>(&response)) {
    const auto& words = words::current(app.state);
    co_await record_call(app, words::fill(words.call_in, "{app}", call->name), call->name, call->target);
  } else if (auto* event = std::get_if<Event>(&response)) {
    co_await open_event(app, event->key, event->join);
  } else if (auto* end = std::get_if<End>(&response)) {
    co_await end_recording(app, end->note_id);
  } else if (std::get_if<Keep>(&response)) {
    co_await recorder::dismiss_ended(app);
  }
}

}  // namespace quillet::notifications
