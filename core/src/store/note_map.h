#pragma once
// The in-memory note cache's shape. A cached note is never changed in place:
// a change puts a new note in the slot, so a note handed out by pointer (the
// notes a batch of server changes altered) stays as it was.
#include "api/models/note.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace quillet::store {

using SharedNote = std::shared_ptr<const api::models::Note>;
using NoteMap = std::unordered_map<std::string, SharedNote>;

}  // namespace quillet::store
