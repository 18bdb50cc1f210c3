/*
 * Applies the recorder's changes to one meeting's journal record, each through journal.change with
 * a lambda that edits the loaded record. Pauses and the language are kept in the pending note
 * mark, an object made on demand. Finishing stamps that mark "transcribing" with the end time.
 */
#include "recording/journal.h"

namespace quillet::recorder {

using meeting::Record;

std::optional<Record> set_journal_failed(meeting::Journal& journal, std::string_view client_id) {
  return journal.change(client_id, [](Record& r) { r.capture_failed = true; });
}

std::optional<Record> set_journal_pauses(meeting::Journal& journal, std::string_view client_id,
                                         const json::Value& pauses) {
  return journal.change(client_id, [&](Record& r) {
    // A missing mark, or one that is not an object, is replaced by an empty object, dropping
    // whatever it held, so the key can be set.
    if (!r.pending_mark || !r.pending_mark->is_object()) r.pending_mark = json::Value::object();
    (*r.pending_mark)["pauses"] = pauses;
  });
}

std::optional<Record> set_journal_language(meeting::Journal& journal, std::string_view client_id,
                                           const std::string& language, bool update_failed) {
  return journal.change(client_id, [&](Record& r) {
    // With update_failed false and no waiting mark, nothing is written; with update_failed true a
    // mark is created if needed.
    if (!update_failed && !r.pending_mark) return;
    if (!r.pending_mark || !r.pending_mark->is_object()) r.pending_mark = json::Value::object();
    (*r.pending_mark)["language"] = language;
  });
}

std::optional<Record> finish_journal_record(meeting::Journal& journal, std::string_view client_id, bool failed,
                                            base::DateTime end) {
  return journal.change(client_id, [&](Record& r) {
    // A failure recorded earlier stays set; `failed` can only add one, never clear it.
    r.capture_failed = r.capture_failed || failed;
    meeting::finish_record(r, end);
    if (r.pending_mark && r.pending_mark->is_object()) {
      (*r.pending_mark)["status"] = "transcribing";
      (*r.pending_mark)["endedAt"] = end.to_rfc3339().value_or("");
    }
  });
}

}  // namespace quillet::recorder
