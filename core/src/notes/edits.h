#pragma once
// Turning the editable content of a note input into a note: a brand-new note,
// an edit applied onto a note, and the topic references its text links to.
// Pure operations on values; the only outside input is the clock.
#include "api/models/note.h"
#include "api/models/note_input.h"

#include <string>

namespace quillet::notes {

api::models::Note note_from_input(const std::string& id, const std::string& client_id,
                                  const api::models::NoteInput& input);

void apply_input(api::models::Note& note, const api::models::NoteInput& input);

// Replaces "topicRefs" by the sorted, distinct targets of the text's [[links]].
void derive_local_refs(api::models::Note& note);

}  // namespace quillet::notes
