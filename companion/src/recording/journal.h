#pragma once
// Small changes of a meeting's journal record that recorder control makes
// while a recording runs and when it ends. Each loads the record under the
// journal lock, changes its own members and saves it; none when the journal
// holds no record for the meeting.
#include "base/date_time.h"
#include "json/value.h"
#include "meeting/journal.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillet::recorder {

// The recorder reported a failure while recording.
std::optional<meeting::Record> set_journal_failed(meeting::Journal& journal, std::string_view client_id);
// The sleep spans wait in the pending note mark for the upload.
std::optional<meeting::Record> set_journal_pauses(meeting::Journal& journal, std::string_view client_id,
                                                  const json::Value& pauses);
// The language goes into the pending note mark when the caller's own note
// update failed, or when a mark waits already; otherwise nothing changes.
std::optional<meeting::Record> set_journal_language(meeting::Journal& journal, std::string_view client_id,
                                                    const std::string& language, bool update_failed);
// The recording ended at `end`: finished, its end time set, a failure kept,
// and a waiting note mark now says "transcribing".
std::optional<meeting::Record> finish_journal_record(meeting::Journal& journal, std::string_view client_id,
                                                     bool failed, base::DateTime end);

}  // namespace quillet::recorder
