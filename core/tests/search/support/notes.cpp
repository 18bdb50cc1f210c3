/*
 * Builds a test Note from a NoteSpec, leaving title and data unset when their spec fields are
 * empty.
 */
#include "notes.h"

namespace quillet::test {

api::models::Note search_note(const NoteSpec& spec) {
  api::models::Note note;
  note.id = spec.id;
  if (!spec.title.empty()) note.title = spec.title;
  note.tags = spec.tags;
  note.text = spec.text;
  if (!spec.data_json.empty()) note.data = json::Value::parse(spec.data_json);
  note.activity_at = base::DateTime::from_unix(spec.activity_seconds);
  return note;
}

}  // namespace quillet::test
