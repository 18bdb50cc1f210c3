#pragma once
// The upload worker's changes of a meeting's journal record: its back-off
// and the mark that its note was gone. Each loads the record under the journal lock, changes its members and saves
// it, returning the changed record; none (nothing written) when it is gone.
#include "meeting/journal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::recorder {

// failures = `failures` + 1 (staying at the largest count); retryAfter = `retry_after`, or removed.
std::optional<meeting::Record> back_off(meeting::Journal& journal, std::string_view client_id, uint32_t failures,
                                        std::optional<std::string> retry_after);
// failures = 0; retryAfter removed unless the meeting is uploaded.
std::optional<meeting::Record> clear_back_off(meeting::Journal& journal, std::string_view client_id);
// noteGone = false; retryAfter removed.
std::optional<meeting::Record> clear_note_gone(meeting::Journal& journal, std::string_view client_id);
}  // namespace quillet::recorder
