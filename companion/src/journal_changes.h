#pragma once
// The small changes that recorder control makes to a meeting's journal record.
// Each loads the record under the journal lock, changes its members and saves
// it, returning the changed record; none (nothing written) when it is gone.
#include "base/date_time.h"
#include "json/value.h"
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
// captureFailed = true.
std::optional<meeting::Record> set_journal_failed(meeting::Journal& journal, std::string_view client_id);
// pendingMark "pauses" = the spans (pendingMark made when absent).
std::optional<meeting::Record> set_journal_pauses(meeting::Journal& journal, std::string_view client_id,
                                                  json::Value pauses);
// pendingMark "language" = the language, when the caller's own update of the
// note failed (`update_failed`) or a pendingMark already waits; the record is
// saved either way.
std::optional<meeting::Record> set_journal_language(meeting::Journal& journal, std::string_view client_id,
                                                    bool update_failed, std::string language);
// Finishes the record at `end` (captureFailed when `failed`); a waiting
// pendingMark gets "status": "transcribing" and "endedAt".
std::optional<meeting::Record> finish_journal_record(meeting::Journal& journal, std::string_view client_id,
                                                     bool failed, base::DateTime end);

}  // namespace quillet::recorder
