#pragma once
// A calculator note keeps the results of its last calculation in
// data.calculation. A new state that comes without them (an edit, a server
// version, a return to the server's version) gets them back from the previous
// state as long as the note's text is unchanged.
#include "api/models/note.h"

namespace quillet::store {

void keep_calculation(api::models::Note& note, const api::models::Note* previous);

}  // namespace quillet::store
