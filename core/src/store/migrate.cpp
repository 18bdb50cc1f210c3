// The one-time move of an older library to the current schema version: its
// queued changes become outbox entries and temporary note ids get real ones.
#include "api/models/note_input.h"
#include "api/models/outbox.h"
#include "base/try.h"
#include "json/writer.h"
#include "store/ids.h"
#include "store/internal.h"
#include "store/schema.h"
#include "store/store.h"

namespace quillet::store {

using api::models::Mutation;
using api::models::Note;
using api::models::NoteInput;
using detail::held;
using detail::locked;

namespace {

struct QueuedChange {
  std::string kind;
  std::string note_id;
  std::optional<std::string> client_id;
  bool purge = false;
  NoteInput input;
};

Result<std::vector<QueuedChange>> read_queue(Database& db) {
  auto stmt = TRY(db.prepare(
      "SELECT seq, kind, note_id, client_id, interim, purge, input_json, created_at\n"
      "         FROM queue ORDER BY seq ASC"));
  std::vector<QueuedChange> rows;
  while (TRY(stmt.step())) {
    QueuedChange row;
    int64_t seq = stmt.column_int(0);
    row.kind = TRY(stmt.column_text(1));
    if (row.kind != "create" && row.kind != "update" && row.kind != "delete" && row.kind != "restore") {
      return tl::unexpected(
          StoreError::invalid_data("queued change " + std::to_string(seq) + ": unknown kind \"" + row.kind + "\""));
    }
    row.note_id = TRY(stmt.column_text(2));
    if (stmt.column_type(3) != 5 /* SQLITE_NULL */) row.client_id = TRY(stmt.column_text(3));
    if (stmt.column_type(5) != Database::kInteger) return tl::unexpected(Database::column_type_error(5));
    row.purge = stmt.column_int(5) != 0;
    std::string input_text = TRY(stmt.column_text(6));
    auto input = NoteInput::from_json(input_text);
    if (!input) {
      return tl::unexpected(detail::json_error("queued change " + std::to_string(seq), input.error()));
    }
    row.input = std::move(*input);
    rows.push_back(std::move(row));
  }
  return rows;
}

// A note for a queued change whose note is no longer stored, built from the
// change's input. Only a queued delete leaves a deleted note behind.
Result<Note> note_from_queued(const QueuedChange& row, const std::string& id, const std::string& now) {
  auto value = row.input.to_value();
  if (!value) return tl::unexpected(detail::json_error("queued input", value.error()));
  if (!value->is_object()) return tl::unexpected(StoreError::invalid_data("queued input is not an object"));
  (*value)["id"] = id;
  (*value)["createdAt"] = now;
  (*value)["updatedAt"] = now;
  (*value)["activityAt"] = now;
  if (row.kind == "delete") {
    (*value)["deletedAt"] = now;
  } else {
    value->erase("deletedAt");
  }
  (*value)["version"] = 0;
  return detail::note_from_value(*value);
}

}  // namespace

Result<void> Store::migrate() {
  auto cache = TRY(locked(cache_.write()));
  auto conn = TRY(locked(conn_.lock()));
  Database& db = *conn;
  if (TRY(db.query_int("PRAGMA user_version")) >= schema::kUserVersion) return {};

  auto tx = TRY(Transaction::begin(db));
  std::vector<QueuedChange> queue = TRY(read_queue(db));

  if (TRY(schema::get_sync_state(db, "owner_user_id"))) {
    TRY_VOID(schema::set_sync_state(db, "legacy_drafts", "true"));
  }

  detail::Renames renames;
  for (const auto& [id, note] : *cache) {
    if (id.size() >= 4 && id.starts_with("tmp-")) renames.emplace(id, ids::note_id_v4());
  }

  NoteMap notes;
  for (const auto& [id, cached] : *cache) {
    Note note = *cached;
    if (!renames.empty()) {
      json::Value value = TRY(detail::note_value(*cached));
      note = TRY(detail::note_from_value(detail::rename_ids_in_value(value, renames)));
    }
    TRY(db.run("DELETE FROM notes WHERE id = ?1", note.id));
    TRY_VOID(schema::upsert_note(db, note));
    std::string new_id = note.id;
    notes.insert_or_assign(std::move(new_id), std::make_shared<const Note>(std::move(note)));
  }
  for (const auto& [old_id, new_id] : renames) TRY(db.run("DELETE FROM notes WHERE id = ?1", old_id));

  const std::string now = TRY(detail::now_text());
  for (const QueuedChange& row : queue) {
    auto renamed = renames.find(row.note_id);
    const std::string target = renamed == renames.end() ? row.note_id : renamed->second;
    auto stored = notes.find(target);
    Note note = stored != notes.end() ? *stored->second : TRY(note_from_queued(row, target, now));
    if (!note.client_id) note.client_id = row.client_id;
    TRY_VOID(schema::upsert_note(db, note));

    if (stored != notes.end()) {
      // The queued edit itself is not carried on (the stored note is); keep
      // it in the note's history so that nothing the user typed is lost. The
      // entry has an id of its own: the operation id names the entry that a
      // later rejection or discard of this change writes.
      auto input = row.input.to_value();
      if (!input) return tl::unexpected(detail::json_error("queued input", input.error()));
      const std::string entry_id = ids::uuid_v4();
      json::Value entry = detail::history_entry(entry_id, target, "legacy-queue", now, std::move(*input));
      TRY(db.run("INSERT INTO history VALUES (?1,?2,?3)", entry_id, target, json::to_text(entry)));
    }

    Mutation mutation;
    mutation.operation_id = ids::uuid_v4();
    mutation.note_id = target;
    mutation.kind = row.kind;
    mutation.note = note;
    mutation.purge = row.purge;
    auto text = mutation.to_json();
    if (!text) return tl::unexpected(detail::json_error("outbox entry", text.error()));
    TRY(db.run("INSERT INTO outbox(operation_id,note_id,json) VALUES (?1,?2,?3)", mutation.operation_id, target,
               *text));
    notes.insert_or_assign(target, std::make_shared<const Note>(std::move(note)));
  }

  TRY(db.run("DELETE FROM queue"));
  TRY_VOID(db.exec_batch("PRAGMA user_version=2;"));
  TRY_VOID(tx.commit());

  if (auto search = held(search_.lock())) (*search)->clear();
  *cache = std::move(notes);
  return {};
}

}  // namespace quillet::store
