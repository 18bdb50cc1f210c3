// The outbox: local changes waiting for the server, their retry schedule,
// rejection, retry and discard, and the library's sync status.
#include "api/models/outbox.h"
#include "base/try.h"
#include "store/calculation.h"
#include "store/ids.h"
#include "store/internal.h"
#include "store/retry.h"
#include "store/schema.h"
#include "store/store.h"

namespace quillet::store {

using api::models::Mutation;
using api::models::Note;
using detail::held;
using detail::locked;

namespace {

// Parses one outbox row's JSON; a parse failure becomes a store error labelled as an outbox entry.
Result<Mutation> read_mutation(std::string_view text) {
  auto mutation = Mutation::from_json(text);
  if (!mutation) return tl::unexpected(detail::json_error("outbox entry", mutation.error()));
  return std::move(*mutation);
}

// A failed query and a negative count both give zero, so a count never makes sync_status fail.
uint64_t count_or_zero(Database& db, const char* sql) {
  auto count = db.query_int(sql);
  return count && *count > 0 ? static_cast<uint64_t>(*count) : 0;
}

// True only for the exact text "true"; an absent key, any other value or a failed read give false.
bool flag(Database& db, std::string_view key) {
  auto value = schema::get_sync_state(db, key);
  return value && *value && **value == "true";
}

}  // namespace

// Never fails: without the conn lock the status carries the lock's name as its error and nothing
// else; otherwise each part that can't be read falls back to zero, false or a placeholder failure.
api::models::SyncStatus Store::sync_status() {
  api::models::SyncStatus status;
  auto conn = held(conn_.lock());
  if (!conn) {
    status.error = conn_.name();
    return status;
  }
  Database& db = **conn;
  status.pending = count_or_zero(db, "SELECT count(*) FROM outbox");
  status.blocked = count_or_zero(db, "SELECT count(*) FROM outbox WHERE error IS NOT NULL");
  status.downloaded = count_or_zero(db, "SELECT count(*) FROM notes");

  // Lists rejected entries in outbox order, each labelled with its note's trimmed title, else the
  // first 80 characters of its trimmed text, else empty; the LEFT JOIN keeps entries whose note
  // row is gone, with an empty label.
  auto failures = [&]() -> Result<std::vector<api::models::SyncFailure>> {
    auto stmt = TRY(db.prepare_reused(
        "SELECT o.note_id,o.error,COALESCE(NULLIF(trim(json_extract(n.json,'$.title')),''),"
        "substr(trim(json_extract(n.json,'$.text')),1,80),'') FROM outbox o LEFT JOIN notes n ON n.id=o.note_id "
        "WHERE o.error IS NOT NULL ORDER BY o.seq"));
    std::vector<api::models::SyncFailure> list;
    while (TRY(stmt.step())) {
      api::models::SyncFailure failure;
      failure.note_id = TRY(stmt.column_text(0));
      failure.message = TRY(stmt.column_text(1));
      failure.title = TRY(stmt.column_text(2));
      list.push_back(std::move(failure));
    }
    return list;
  }();
  if (failures) {
    status.failures = std::move(*failures);
  } else {
    // A failed listing shows as one failure with no note id that carries the error message.
    status.failures = {api::models::SyncFailure{"", failures.error().message, ""}};
  }

  status.downloading_media = flag(db, "downloading_media");
  // restart_bootstrap copies a true library_complete into initial_library_complete before clearing
  // it, so the library still shows complete while it is rebuilt.
  status.complete = flag(db, "initial_library_complete") || flag(db, "library_complete");
  auto error = schema::get_sync_state(db, "sync_error");
  if (error && *error && !(*error)->empty()) status.error = **error;
  return status;
}

// Takes the oldest entry that isn't rejected, whose retry time has come or was never set, and that
// is its note's earliest entry, which keeps each note's changes in order. Example: entries 4 and 7
// for note A and 5 for B, with 4 deferred, send 5 next and hold 7.
Result<std::optional<Mutation>> Store::next_mutation() {
  auto conn = TRY(locked(conn_.lock()));
  auto text = TRY(conn->query_optional_text(
      "SELECT o.json FROM outbox o LEFT JOIN outbox_retry r ON r.operation_id=o.operation_id WHERE error IS NULL "
      "AND (r.available_at IS NULL OR r.available_at<=CAST(strftime('%s','now') AS INTEGER)) AND NOT EXISTS "
      "(SELECT 1 FROM outbox older WHERE older.note_id=o.note_id AND older.seq<o.seq) ORDER BY seq LIMIT 1"));
  if (!text) return std::optional<Mutation>();
  return std::optional<Mutation>(TRY(read_mutation(*text)));
}

Result<void> Store::defer_mutation(std::string_view operation_id) {
  auto conn = TRY(locked(conn_.lock()));
  // With no retry row (NoRow) this is the first postponement, waiting 10 to 14 seconds; each later
  // call adds one, so the third waits 40 to 44. Other query errors are returned.
  int64_t attempts = 1;
  auto stored = conn->query_int("SELECT attempts FROM outbox_retry WHERE operation_id=?1", operation_id);
  if (stored) {
    attempts = *stored + 1;
  } else if (stored.error().kind != StoreError::Kind::NoRow) {
    return tl::unexpected(stored.error());
  }
  int64_t delay = retry_delay_seconds(attempts, ids::random_byte());
  // INSERT OR REPLACE keeps one retry row per operation, holding the new count and the Unix time
  // the entry may be sent again.
  TRY(conn->run("INSERT OR REPLACE INTO outbox_retry VALUES (?1,?2,CAST(strftime('%s','now') AS INTEGER)+?3)",
                operation_id, attempts, delay));
  return {};
}

// next_mutation skips a rejected entry and every later entry of its note until retry_rejected or
// discard_rejected; an unknown operation id updates no row.
Result<void> Store::reject_mutation(std::string_view operation_id, std::string_view reason) {
  auto conn = TRY(locked(conn_.lock()));
  TRY(conn->run("UPDATE outbox SET error=?1 WHERE operation_id=?2", reason, operation_id));
  return {};
}

// In one transaction clears the retry schedule of all the note's entries and the rejection of its
// rejected ones, so they become eligible at once; returns how many had been rejected.
Result<uint64_t> Store::retry_rejected(std::string_view note_id) {
  auto conn = TRY(locked(conn_.lock()));
  auto tx = TRY(Transaction::begin(*conn));
  TRY(conn->run(
      "DELETE FROM outbox_retry WHERE operation_id IN (SELECT operation_id FROM outbox WHERE note_id=?1)", note_id));
  int64_t changed = TRY(conn->run("UPDATE outbox SET error=NULL WHERE note_id=?1 AND error IS NOT NULL", note_id));
  TRY_VOID(tx.commit());
  return static_cast<uint64_t>(changed);
}

// When at least one entry is rejected, drops all the note's entries, saving each entry's note in
// history, then rolls the note back to its confirmed copy, else the first entry's base, else keeps
// or removes it. Cache and search change only after the commit.
Result<DiscardOutcome> Store::discard_rejected(std::string_view note_id) {
  auto cache = TRY(locked(cache_.write()));
  auto conn = TRY(locked(conn_.lock()));
  Database& db = *conn;
  auto tx = TRY(Transaction::begin(db));

  std::vector<std::string> rows;
  {
    auto stmt = TRY(db.prepare("SELECT json FROM outbox WHERE note_id=?1 ORDER BY seq"));
    TRY_VOID(stmt.bind_all(note_id));
    while (TRY(stmt.step())) rows.push_back(TRY(stmt.column_text(0)));
  }
  // No rejected entry: the default outcome is returned and no row changes.
  if (TRY(db.query_int("SELECT count(*) FROM outbox WHERE note_id=?1 AND error IS NOT NULL", note_id)) == 0) {
    return DiscardOutcome{};  // the transaction rolls back on the way out
  }

  std::string now = TRY(detail::now_text());
  std::optional<Mutation> first;
  for (const std::string& text : rows) {
    Mutation mutation = TRY(read_mutation(text));
    if (mutation.note) {
      // The discarded change stays in the note's history, where the user can find it.
      json::Value entry = detail::history_entry(mutation.operation_id, note_id, "discarded", now,
                                                TRY(detail::note_value(*mutation.note)));
      // The history id is the entry's operation id; OR IGNORE leaves any entry already stored
      // under that id in place.
      TRY(db.run("INSERT OR IGNORE INTO history VALUES (?1,?2,?3)", mutation.operation_id, note_id,
                 json::to_text(entry)));
    }
    if (!first) first = std::move(mutation);
  }
  TRY(db.run("DELETE FROM outbox_retry WHERE operation_id IN (SELECT operation_id FROM outbox WHERE note_id=?1)",
             note_id));
  TRY(db.run("DELETE FROM outbox WHERE note_id=?1", note_id));

  std::optional<json::Value> version;
  // A confirmed copy comes first; the oldest entry's base is used only when there is none and that
  // entry is not a create.
  if (auto confirmed = TRY(db.query_optional_text("SELECT json FROM confirmed WHERE id=?1", note_id))) {
    auto value = json::parse_value(*confirmed);
    if (!value) return tl::unexpected(detail::json_error("confirmed note", value.error()));
    version = std::move(*value);
  } else if (first && first->kind != "create" && first->base) {
    version = first->base;
  }

  const std::string id(note_id);
  auto cached = cache->find(id);
  DiscardOutcome outcome;
  // The server has the note when the first queued change was no create, or
  // when the note carries a version that only the server hands out.
  const bool server_has_it =
      cached != cache->end() && ((first && first->kind != "create") || cached->second->version > 0);
  if (!version) {
    if (server_has_it) {
      // The server has this note but we hold no copy of its version: keep the
      // local note rather than report a note as gone that the server still
      // has, and forget its sync head so the server's next version applies.
      TRY(db.run("DELETE FROM sync_heads WHERE id=?1", note_id));
      outcome.kind = DiscardOutcome::Kind::Restored;
      outcome.note = *cached->second;
    } else {
      TRY_VOID(detail::remove_note_rows(db, note_id));
      outcome.kind = DiscardOutcome::Kind::Removed;
    }
  } else {
    Note note = TRY(detail::note_from_value(*version));
    if (auto owner = TRY(schema::get_sync_state(db, "owner_user_id"))) {
      // Stamped with localOwner, as load_notes stamps every note when an owner is set.
      note.extra.insert_or_assign("localOwner", json::Value(*owner));
    }
    const Note* previous = cached == cache->end() ? nullptr : cached->second.get();
    keep_calculation(note, previous);
    // One past the cached note's local revision, or 1 with no cached note; the restored text is
    // also saved under that revision.
    note.local_revision = previous ? previous->local_revision + 1 : 1;
    TRY_VOID(schema::upsert_note(db, note));
    TRY(db.run("INSERT OR REPLACE INTO revisions VALUES (?1,?2,?3)", note_id, note.local_revision,
               TRY(detail::note_text(note))));
    outcome.kind = DiscardOutcome::Kind::Restored;
    outcome.note = std::move(note);
  }
  TRY_VOID(tx.commit());

  // Reached only after a successful commit, so a failed discard leaves cache and search untouched.
  if (auto search = held(search_.lock())) (*search)->invalidate(note_id);
  if (outcome.kind == DiscardOutcome::Kind::Removed) {
    cache->erase(id);
  } else {
    cache->insert_or_assign(id, std::make_shared<const Note>(*outcome.note));
  }
  return outcome;
}

// Sets up a rebuild from the start in one transaction: drops the cursor, the bootstrap_complete
// flag and the seen ids, marks recovery and sets library_complete to false.
Result<void> Store::restart_bootstrap() {
  auto conn = TRY(locked(conn_.lock()));
  Database& db = *conn;
  auto tx = TRY(Transaction::begin(db));
  if (flag(db, "library_complete")) TRY_VOID(schema::set_sync_state(db, "initial_library_complete", "true"));
  TRY(db.run("DELETE FROM sync_state WHERE key IN ('cursor','bootstrap_complete')"));
  TRY(db.run("DELETE FROM bootstrap_seen"));
  TRY_VOID(schema::set_sync_state(db, "bootstrap_recovery", "true"));
  TRY_VOID(schema::set_sync_state(db, "library_complete", "false"));
  TRY_VOID(tx.commit());
  return {};
}

}  // namespace quillet::store
