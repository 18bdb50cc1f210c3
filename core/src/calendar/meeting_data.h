#pragma once
// A calendar event's facts in its meeting note's data: title, start, length,
// link, participants and invitation. Each copied field remembers the digest
// of the calendar's value in "calendarFields"; a field whose value no longer
// matches its digest was changed by the user and is left alone.
#include "api/models/note_input.h"
#include "calendar/event.h"
#include "json/value.h"

#include <cstdint>
#include <string>

namespace quillet::calendar {

// SHA-256 of the value's compact JSON text (object keys in byte order), as 64
// lower-case hexadecimal digits; a missing value (nullptr) is taken as null.
std::string field_digest(const json::Value* value);

// The input with the event merged into its data; `offset_minutes` is the
// local UTC offset (east positive) in which the start is written. A note
// whose data carries a non-empty "status" (the meeting was recorded) is
// returned unchanged.
api::models::NoteInput merge_event(api::models::NoteInput input, const Event& event, int32_t offset_minutes);

}  // namespace quillet::calendar
