#pragma once
// The display name of a meeting's note: its data's "title", trimmed.
#include "api/models/note.h"

#include <optional>
#include <string>

namespace quillet::meeting {

// The note data's "title" trimmed of white space at both ends, when it is a
// text that is not empty after trimming; none otherwise.
std::optional<std::string> name(const api::models::Note& note);

}  // namespace quillet::meeting
