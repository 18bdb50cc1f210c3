// Changes of one or two members of a record, for the upload and recorder
// control: each loads the current record under the journal lock and saves it
// with only its own members changed, so what others wrote meanwhile survives.
#include "base/log.h"
#include "meeting/journal.h"

namespace quillet::meeting {

// Holds the journal lock across the load, the edit and the save. The save therefore sees no writes
// from others made in between, and `save_locked` is called only with the lock held.
std::optional<Record> Journal::change(std::string_view client_id, const std::function<void(Record&)>& edit) {
  auto guard = lock();
  if (!guard) {
    QLOG_WARN("quillet_core::meeting", "meeting {}: {}", client_id, guard.error().message());
    return std::nullopt;
  }
  auto record = load(client_id);
  // A record that cannot be loaded is neither edited nor saved.
  if (!record) return std::nullopt;
  edit(*record);
  save_locked(*record);
  return record;
}

// With `input`, the note is to be created afresh: the old note id is dropped and `input` is queued
// as the creation to send.
std::optional<Record> Journal::settle_note_check(std::string_view id, std::optional<json::Value> input) {
  return change(id, [&](Record& r) {
    r.pending_check = false;
    if (input) {
      r.note_id.reset();
      r.pending_create = *input;
    }
  });
}

std::optional<Record> Journal::discard_pending_mark(std::string_view id) {
  return change(id, [](Record& r) { r.pending_mark.reset(); });
}

std::optional<Record> Journal::clear_sent_mark(std::string_view id, const json::Value& sent) {
  return change(id, [&](Record& r) { clear_pending_mark(r, sent); });
}

// Recording the note's id also clears the queued creation, so it is not sent again.
std::optional<Record> Journal::set_note_created(std::string_view id, std::string note_id) {
  return change(id, [&](Record& r) {
    r.note_id = note_id;
    r.pending_create.reset();
  });
}

// Adds one to the number of audio chunks dropped without a transcript.
std::optional<Record> Journal::count_skipped(std::string_view id) {
  return change(id, [](Record& r) { r.skipped += 1; });
}

std::optional<Record> Journal::set_retry_after(std::string_view id, std::string when) {
  return change(id, [&](Record& r) { r.retry_after = when; });
}

std::optional<Record> Journal::set_cloud_error(std::string_view id, std::string code) {
  return change(id, [&](Record& r) { r.cloud_error = code; });
}

std::optional<Record> Journal::clear_cloud_error(std::string_view id) {
  return change(id, [](Record& r) { r.cloud_error.reset(); });
}

std::optional<Record> Journal::set_sent(std::string_view id, uint64_t sent) {
  return change(id, [&](Record& r) { r.sent = sent; });
}

std::optional<Record> Journal::set_uploaded(std::string_view id) {
  return change(id, [](Record& r) { r.uploaded = true; });
}

std::optional<Record> Journal::set_cloud_offline(std::string_view id) {
  // Marks the record with the "cloud_offline" code, which replaces any earlier cloud error.
  return change(id, [](Record& r) { r.cloud_error = "cloud_offline"; });
}

}  // namespace quillet::meeting
