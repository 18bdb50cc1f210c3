/*
 * Implements the recording operations that the start, stop, follower and page commands share. It
 * relays recorder messages and levels to the windows that show them, reads and changes the current
 * recording, fires a start's cancel channel, picks the API client bound to a meeting's workspace,
 * and builds the inputs of a start. Functions that touch the current recording take the meetings'
 * current lock before reading it and publish the status after changing it. publish_recording
 * expects its caller to hold that lock already.
 */
#include "recording/ops.h"

#include "runtime/coroutine_warnings.h"
#include "app/state.h"
#include "base/ascii_case.h"
#include "commands/events.h"
#include "meeting/journal.h"
#include "recording/levels.h"
#include "recording/meetings.h"
#include "app/shell_hooks.h"

#include <time.h>

#include <array>
#include <cctype>

namespace quillet::recorder {

Meetings& meetings(App& app) { return app.state.meetings(); }

void emit_event(App& app, const json::Value& message) {
  std::string_view type;
  if (message.is_object()) {
    // A message without a string "type" keeps the type empty, so it falls through to the broadcast
    // at the end.
    if (auto it = message.find("type"); it != message.end() && it->is_string()) type = it->get_ref<const std::string&>();
  }
  // Heard text goes only to the popover and to the note's own window; the return keeps it out of
  // the broadcast below.
  if (type == "partial" || type == "segment") {
    events::emit_to(std::string("popover"), events::kMeetingHeard, message);
    auto note = message.find("noteId");
    if (note != message.end() && note->is_string()) {
      // When no window shows the note, note_window answers none and only the popover gets the
      // message.
      if (auto label = app.shell.note_window(note->get_ref<const std::string&>())) {
        events::emit_to(*label, events::kMeetingHeard, message);
      }
    }
    return;
  }
  events::emit_all(events::kMeetingEvent, message);
}

void emit_level(App& app, const std::optional<std::string>& note_id, double me, double them) {
  const json::Value payload = write_levels(me, them);
  if (note_id) {
    if (auto label = app.shell.note_window(*note_id)) events::emit_to(*label, events::kMeetingLevel, payload);
  }
  // The capsule and the popover get levels only while they are shown, so hidden windows receive no
  // stream of level events.
  if (app.shell.pill_shown()) events::emit_to(std::string("pill"), events::kMeetingLevel, payload);
  if (app.shell.popover_shown()) events::emit_to(std::string("popover"), events::kMeetingLevel, payload);
}

namespace {

runtime::Task<std::optional<MeetingRef>> meeting_ref(App& app, bool while_stopping) {
  Meetings& m = meetings(app);
  auto guard = co_await m.current_lock().lock();
  const auto& current = m.current();
  // while_stopping decides whether a recording in its stopping phase still counts: current_meeting
  // passes true, recording_meeting false.
  if (!current || (current->stopping && !while_stopping)) co_return std::nullopt;
  co_return MeetingRef{current->note_id, current->started_at};
}

}  // namespace

runtime::Task<std::optional<MeetingRef>> current_meeting(App& app) { return meeting_ref(app, true); }
runtime::Task<std::optional<MeetingRef>> recording_meeting(App& app) { return meeting_ref(app, false); }

void publish_recording(Meetings& meetings) {
  // Requires a current recording; callers check for one under the lock before calling.
  const auto& recording = *meetings.current();
  meetings.publish(phase_of(recording), status_json(recording));
}

runtime::Task<void> set_call_ended(App& app, std::string client_id, bool ended) {
  Meetings& m = meetings(app);
  auto guard = co_await m.current_lock().lock();
  auto& current = m.current();
  // The client id check keeps a late call about an earlier meeting off a newer recording, and an
  // unchanged value returns without publishing.
  if (!current || current->client_id != client_id || current->stopping || current->call_ended == ended) co_return;
  current->call_ended = ended;
  publish_recording(m);
  // Only clearing callEnded withdraws the ended notifications.
  if (!ended) app.shell.withdraw_ended_notifications();
}

runtime::Task<void> dismiss_ended(App& app) {
  Meetings& m = meetings(app);
  std::string client_id;
  {
    auto guard = co_await m.current_lock().lock();
    if (!m.current()) co_return;
    client_id = m.current()->client_id;
  }
  co_await set_call_ended(app, client_id, false);
  m.quiet_reset = true;
  // The recording is checked again after relocking, because another meeting could have replaced it
  // while the lock was free.
  auto guard = co_await m.current_lock().lock();
  auto& current = m.current();
  if (current && current->client_id == client_id && current->quiet) {
    current->quiet = false;
    publish_recording(m);
    app.shell.withdraw_ended_notifications();
  }
}

void cancel_start(App& app) {
  // try_send does not suspend, so a cancel can be fired from code that is not a coroutine.
  if (auto channel = meetings(app).take_start_cancel()) channel->try_send(asio::error_code{}, true);
}

api::ApiClient recording_api(App& app, std::string_view client_id) {
  return app.state.client().snapshot_in(meetings(app).workspace_of(client_id));
}

std::optional<std::string> note_workspace(App& app, std::string_view note_id) {
  // A note that belongs to a known meeting keeps that meeting's workspace; any other note falls
  // back to the client's current workspace.
  if (auto found = meetings(app).workspace_of_note(note_id)) return *found;
  return app.state.client().workspace();
}

std::string cloud_language(std::string_view setting, std::string_view ui_language) {
  if (setting == "auto") {
    // Takes the part before the first "_" or "-" and lowercases it: "pt_BR" gives "pt" and "EN-us"
    // gives "en". A tag without a separator is used whole.
    std::string base(ui_language.substr(0, ui_language.find_first_of("_-")));
    for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::array<std::string_view, 11> kCloud = {"ru", "en", "uk", "es", "de", "fr",
                                                                 "it", "pt", "ja", "ko", "zh"};
    for (auto known : kCloud) {
      if (base == known) return base;
    }
    // An interface language outside the list gives "auto", as does the "other" setting; any other
    // setting is passed on unchanged.
    return "auto";
  }
  if (setting == "other") return "auto";
  return std::string(setting);
}

int32_t local_offset_minutes() {
  time_t now = ::time(nullptr);
  struct tm local {};
  // tm_gmtoff is in seconds east of UTC: 19800 gives 330 and -12600 gives -210.
  if (::localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff / 60);
}

api::models::NoteInput new_meeting_input(const std::optional<std::string>& title) {
  api::models::NoteInput input;
  input.type = "meeting";
  input.client_id = meeting::new_client_id();
  json::Value data = json::Value::object();
  if (title) {
    // A title made only of whitespace finds no begin, so no title is added and the data stays an
    // empty object.
    auto begin = title->find_first_not_of(" \t\n\r\f\v");
    if (begin != std::string::npos) {
      // The length is last minus begin plus one: in "  ab " begin is 2 and last is 3, which gives
      // "ab".
      std::string trimmed = title->substr(begin, title->find_last_not_of(" \t\n\r\f\v") - begin + 1);
      data["title"] = trimmed;
      data["autoTitle"] = trimmed;
    }
  }
  input.data = std::move(data);
  return input;
}

api::models::NoteInput with_recording_id(const api::models::Note& note) {
  auto input = api::models::NoteInput::from_note(note);
  // The fresh client id gives this recording its own journal file names, apart from any id the
  // note carried.
  input.client_id = meeting::new_client_id();
  return input;
}

}  // namespace quillet::recorder
