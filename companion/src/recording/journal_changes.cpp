/*
 * Applies the upload worker's back-off changes through journal.change, each lambda editing the
 * loaded record in place.
 */
#include "recording/journal_changes.h"

#include <limits>

namespace quillet::recorder {

using meeting::Record;

std::optional<Record> back_off(meeting::Journal& journal, std::string_view client_id, uint32_t failures,
                               std::optional<std::string> retry_after) {
  return journal.change(client_id, [&](Record& r) {
    // Saturating increment: at the largest uint32_t the count stays there instead of wrapping to
    // 0.
    r.failures = failures == std::numeric_limits<uint32_t>::max() ? failures : failures + 1;
    r.retry_after = std::move(retry_after);
  });
}

std::optional<Record> clear_back_off(meeting::Journal& journal, std::string_view client_id) {
  return journal.change(client_id, [](Record& r) {
    r.failures = 0;
    // An uploaded meeting keeps its retryAfter.
    if (!r.uploaded) r.retry_after.reset();
  });
}

std::optional<Record> clear_note_gone(meeting::Journal& journal, std::string_view client_id) {
  return journal.change(client_id, [](Record& r) {
    r.note_gone = false;
    r.retry_after.reset();
  });
}

}  // namespace quillet::recorder
