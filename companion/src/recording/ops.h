#pragma once
// Operations on the recording that the start, the follower, the stop, the
// upload worker and the page commands share: relaying recorder messages to
// the pages, the call-ended and quiet questions, cancelling a start, the
// workspace of a meeting's server calls, and the small rules of a start
// (cloud language, local UTC offset, the new meeting note).
#include "api/client.h"
#include "api/models/note.h"
#include "api/models/note_input.h"
#include "app/app.h"
#include "base/date_time.h"
#include "json/value.h"
#include "runtime/runtime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillet::recorder {

// The log target of recorder control's lines.
constexpr std::string_view kLog = "quillet_companion_lib::recorder";

class Meetings;
Meetings& meetings(App& app);

// "partial" and "segment" go as "meeting-heard" to the popover and to the
// window that shows the message's "noteId"; everything else as
// "meeting-event" to every window.
void emit_event(App& app, const json::Value& message);
// {"me","them"} to the window of the note, the capsule while shown and the
// popover while shown; never to every window.
void emit_level(App& app, const std::optional<std::string>& note_id, double me, double them);

// The recording's note id and start, none without a recording;
// `recording_meeting` answers none also while it stops.
using MeetingRef = std::pair<std::optional<std::string>, base::DateTime>;
runtime::Task<std::optional<MeetingRef>> current_meeting(App& app);
runtime::Task<std::optional<MeetingRef>> recording_meeting(App& app);

// Sets the recording's callEnded when it is that meeting's, not stopping and
// differs; publishes the change.
runtime::Task<void> set_call_ended(App& app, std::string client_id, bool ended);
// The user keeps recording: clears callEnded and quiet, and the follower
// counts quiet from zero again.
runtime::Task<void> dismiss_ended(App& app);
// Fires the cancel signal of a start in progress, if any.
void cancel_start(App& app);

// The API client for a meeting's server calls: bound to the meeting's own
// workspace (none: the personal library, never the current workspace).
api::ApiClient recording_api(App& app, std::string_view client_id);
// The workspace of a meeting's note: its meeting's, else the current one.
std::optional<std::string> note_workspace(App& app, std::string_view note_id);

// The language of a cloud recording from the cloudLanguage setting and the
// interface language.
std::string cloud_language(std::string_view setting, std::string_view ui_language);
// The local UTC offset in minutes, east positive; 0 when unknown.
int32_t local_offset_minutes();
// A new meeting note: type "meeting", a new client id, and the trimmed title
// as "title" and "autoTitle" when it is not empty.
api::models::NoteInput new_meeting_input(const std::optional<std::string>& title);
// The note's editable fields with a new client id.
api::models::NoteInput with_recording_id(const api::models::Note& note);

// Publishes the recording's status under its phase; the caller holds `current`.
void publish_recording(Meetings& meetings);

}  // namespace quillet::recorder
