#include "journal_changes.h"

#include <limits>

namespace quillet::recorder {

using meeting::Record;

namespace {

json::Value& pending_mark(Record& record) {
  if (!record.pending_mark || !record.pending_mark->is_object()) record.pending_mark = json::Value::object();
  return *record.pending_mark;
}

}  // namespace

std::optional<Record> back_off(meeting::Journal& journal, std::string_view client_id, uint32_t failures,
                               std::optional<std::string> retry_after) {
  return journal.change(client_id, [&](Record& r) {
    r.failures = failures == std::numeric_limits<uint32_t>::max() ? failures : failures + 1;
    r.retry_after = std::move(retry_after);
  });
}

std::optional<Record> clear_back_off(meeting::Journal& journal, std::string_view client_id) {
  return journal.change(client_id, [](Record& r) {
    r.failures = 0;
    if (!r.uploaded) r.retry_after.reset();
  });
}

std::optional<Record> clear_note_gone(meeting::Journal& journal, std::string_view client_id) {
  return journal.change(client_id, [](Record& r) {
    r.note_gone = false;
    r.retry_after.reset();
  });
}

std::optional<Record> set_journal_failed(meeting::Journal& journal, std::string_view client_id) {
  return journal.change(client_id, [](Record& r) { r.capture_failed = true; });
}

std::optional<Record> set_journal_pauses(meeting::Journal& journal, std::string_view client_id, json::Value pauses) {
  return journal.change(client_id, [&](Record& r) { pending_mark(r)["pauses"] = std::move(pauses); });
}

std::optional<Record> set_journal_language(meeting::Journal& journal, std::string_view client_id,
                                           bool update_failed, std::string language) {
  return journal.change(client_id, [&](Record& r) {
    if (update_failed || r.pending_mark) pending_mark(r)["language"] = std::move(language);
  });
}

std::optional<Record> finish_journal_record(meeting::Journal& journal, std::string_view client_id, bool failed,
                                            base::DateTime end) {
  return journal.change(client_id, [&](Record& r) {
    r.capture_failed = r.capture_failed || failed;
    meeting::finish_record(r, end);
    if (r.pending_mark) {
      json::Value& mark = pending_mark(r);
      mark["status"] = "transcribing";
      mark["endedAt"] = meeting::rfc3339(end);
    }
  });
}

}  // namespace quillet::recorder
