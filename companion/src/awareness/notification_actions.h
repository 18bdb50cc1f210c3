#pragma once
// What a click on a notification or one of its buttons does: open a note,
// record a call (into its meeting's note when the offer named one), open or
// join a calendar meeting, end or keep the recording.
#include "app/app.h"
#include "awareness/notifications.h"
#include "runtime/runtime.h"

#include <optional>
#include <string>

namespace quillet::notifications {

runtime::Task<void> run_response(App& app, Response response);

// Records the call in `name`; a target "k:<key>" is the meeting note of that
// calendar event, made or found first, any other target a note id.
runtime::Task<void> record_call(App& app, std::string title, std::string name, std::optional<std::string> target);
// Opens the calendar event's meeting note, or (join) opens its link and records into it.
runtime::Task<void> open_event(App& app, std::string key, bool join);

}  // namespace quillet::notifications
