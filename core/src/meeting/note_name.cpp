/*
 * Gives a note's display name from its data's "title", trimmed by the API helper; data that is not
 * an object, a title that is not text, and a blank title all yield none.
 */
#include "meeting/note_name.h"

#include "api/body_text.h"

namespace quillet::meeting {

std::optional<std::string> name(const api::models::Note& note) {
  if (!note.data || !note.data->is_object()) return std::nullopt;
  auto title = note.data->find("title");
  if (title == note.data->end() || !title->is_string()) return std::nullopt;
  std::string_view trimmed = api::trim_white(title->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace quillet::meeting
