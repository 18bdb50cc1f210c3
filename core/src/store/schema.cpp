/*
 * Holds the library's SQLite layout and row-level reads and writes on it. create applies the
 * layout as one batch on each open; load_notes builds the note cache from every notes row. Single
 * and batched note writes share one statement shape through notes_upsert and bind_note_row, with
 * the activity and deletion dates stored as RFC 3339 text in their own columns beside the JSON.
 * Sync state and resources are key-value tables written with upserts.
 */
#include "store/schema.h"

#include "base/date_time.h"
#include "base/try.h"

namespace quillet::store::schema {

// Kept byte for byte as the other program that shares these files writes it.
const char* const kSchemaBatch =
    "PRAGMA journal_mode=WAL;\n"
    "         PRAGMA synchronous=FULL;\n"
    "         CREATE TABLE IF NOT EXISTS bootstrap_seen (id TEXT PRIMARY KEY);\n"
    "         CREATE TABLE IF NOT EXISTS sync_heads (id TEXT PRIMARY KEY, revision INTEGER NOT NULL);\n"
    "         CREATE TABLE IF NOT EXISTS confirmed (id TEXT PRIMARY KEY, json TEXT NOT NULL);\n"
    "         CREATE TABLE IF NOT EXISTS revisions (note_id TEXT NOT NULL, revision INTEGER NOT NULL, "
    "json TEXT NOT NULL, PRIMARY KEY(note_id,revision));\n"
    "         CREATE TABLE IF NOT EXISTS outbox_retry (operation_id TEXT PRIMARY KEY, attempts INTEGER NOT "
    "NULL, available_at INTEGER NOT NULL);\n"
    "         CREATE TABLE IF NOT EXISTS outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, operation_id TEXT "
    "NOT NULL UNIQUE, note_id TEXT NOT NULL, json TEXT NOT NULL, error TEXT);\n"
    "         CREATE TABLE IF NOT EXISTS history (id TEXT PRIMARY KEY, note_id TEXT NOT NULL, json TEXT NOT "
    "NULL);\n"
    "         CREATE TABLE IF NOT EXISTS blobs (key TEXT PRIMARY KEY, json TEXT NOT NULL);\n"
    "         CREATE TABLE IF NOT EXISTS notes (\n"
    "             id TEXT PRIMARY KEY,\n"
    "             json TEXT NOT NULL,\n"
    "             activity_at TEXT NOT NULL,\n"
    "             deleted_at TEXT\n"
    "         );\n"
    "         CREATE INDEX IF NOT EXISTS notes_activity_at ON notes(activity_at);\n"
    "\n"
    "         CREATE TABLE IF NOT EXISTS queue (\n"
    "             seq INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "             kind TEXT NOT NULL,\n"
    "             note_id TEXT NOT NULL,\n"
    "             client_id TEXT,\n"
    "             interim INTEGER NOT NULL DEFAULT 0,\n"
    "             purge INTEGER NOT NULL DEFAULT 0,\n"
    "             input_json TEXT NOT NULL,\n"
    "             created_at TEXT NOT NULL\n"
    "         );\n"
    "\n"
    "         CREATE TABLE IF NOT EXISTS sync_state (\n"
    "             key TEXT PRIMARY KEY,\n"
    "             value TEXT NOT NULL\n"
    "         );\n"
    "\n"
    "         CREATE TABLE IF NOT EXISTS resources (\n"
    "             key TEXT PRIMARY KEY,\n"
    "             json TEXT NOT NULL,\n"
    "             updated_at TEXT NOT NULL\n"
    "         );";

// Every table and index uses IF NOT EXISTS, so repeated runs leave existing data as it is.
Result<void> create(Database& db) { return db.exec_batch(kSchemaBatch); }

// Fails on the first row whose JSON doesn't parse, so one bad row stops the whole load. With an
// owner, every note gets a localOwner stamp in its extra fields; nothing is written back here.
Result<NoteMap> load_notes(Database& db, const std::optional<std::string>& owner) {
  auto stmt = TRY(db.prepare("SELECT json FROM notes"));
  NoteMap notes;
  while (TRY(stmt.step())) {
    std::string text = TRY(stmt.column_text(0));
    auto note = api::models::Note::from_json(text);
    if (!note) return tl::unexpected(StoreError::invalid_data("note row: " + note.error().display()));
    if (owner) note->extra.insert_or_assign("localOwner", json::Value(*owner));
    std::string id = note->id;
    // Keyed by the parsed id: should two rows parse to the same id, the later row read wins.
    notes.insert_or_assign(std::move(id), std::make_shared<const api::models::Note>(std::move(*note)));
  }
  return notes;
}

Result<void> delete_note(Database& db, std::string_view id) {
  TRY(db.run("DELETE FROM notes WHERE id = ?1", id));
  return {};
}

namespace {

constexpr std::string_view kUpsertNoteHead = "INSERT INTO notes (id, json, activity_at, deleted_at) VALUES";
constexpr std::string_view kUpsertNoteTail =
    "ON CONFLICT(id) DO UPDATE SET json = excluded.json, activity_at = excluded.activity_at, "
    "deleted_at = excluded.deleted_at";

}  // namespace

// Writes one note with the single-row text of notes_upsert; an existing row with the id is updated
// through ON CONFLICT.
Result<void> upsert_note(Database& db, const api::models::Note& note) {
  std::string json;
  json.reserve(128);
  auto written = note.to_json(json);
  if (!written) return tl::unexpected(StoreError::invalid_data("note text: " + written.error().display()));
  // A date that can't be written as RFC 3339 stops the write before any SQL runs.
  const NoteDates dates = TRY(note_dates(note));
  TRY(db.run(notes_upsert().one_row(), note.id, json, dates.activity_at, dates.deleted_at));
  return {};
}

// deleted_at stays empty when the note has no deletion date, which binds NULL.
Result<NoteDates> note_dates(const api::models::Note& note) {
  std::string texts;
  const NoteDateSpans spans = TRY(append_note_dates(texts, note));
  NoteDates dates;
  dates.activity_at = spans.activity_at.in(texts);
  if (spans.deleted_at) dates.deleted_at = std::string(spans.deleted_at->in(texts));
  return dates;
}

// Returns offset and length spans rather than views, since a later append can move the buffer.
// Example: an empty buffer given a 20-character activity date yields the span {0, 20}; a deletion
// date then starts at offset 20.
Result<NoteDateSpans> append_note_dates(std::string& texts, const api::models::Note& note) {
  auto append = [&texts](const base::DateTime& date, const char* name) -> Result<TextSpan> {
    const size_t at = texts.size();
    if (auto written = date.append_rfc3339(texts); !written) {
      return tl::unexpected(StoreError::invalid_data(std::string("note ") + name + ": " + written.error()));
    }
    return TextSpan{at, texts.size() - at};
  };
  NoteDateSpans spans;
  spans.activity_at = TRY(append(note.activity_at, "activityAt"));
  if (note.deleted_at) spans.deleted_at = TRY(append(*note.deleted_at, "deletedAt"));
  return spans;
}

// Built once on first use: texts for 1 to 256 rows of four columns.
const RowsInsert& notes_upsert() {
  static const RowsInsert insert(kUpsertNoteHead, 4, kUpsertNoteTail);
  return insert;
}

// Lends the texts, so they must outlive the statement's run; a missing deletion date binds NULL.
Result<void> bind_note_row(Statement& stmt, int first, std::string_view id, std::string_view json_text,
                           std::string_view activity_at, std::optional<std::string_view> deleted_at) {
  TRY_VOID(stmt.lend_text(first, id));
  TRY_VOID(stmt.lend_text(first + 1, json_text));
  TRY_VOID(stmt.lend_text(first + 2, activity_at));
  return deleted_at ? stmt.lend_text(first + 3, *deleted_at) : stmt.bind_null(first + 3);
}

Result<std::optional<std::string>> get_sync_state(Database& db, std::string_view key) {
  return db.query_optional_text("SELECT value FROM sync_state WHERE key = ?1", key);
}

// The first write of a key inserts it; later writes replace its value.
Result<void> set_sync_state(Database& db, std::string_view key, std::string_view value) {
  auto done = db.run(
      "INSERT INTO sync_state (key, value) VALUES (?1, ?2)\n"
      "         ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<std::optional<std::string>> get_resource(Database& db, std::string_view key) {
  return db.query_optional_text("SELECT json FROM resources WHERE key = ?1", key);
}

// Stamps the row with the current UTC time on every write; a time that can't be formatted stops
// the write before any SQL runs.
Result<void> set_resource(Database& db, std::string_view key, std::string_view json_text) {
  auto now = base::DateTime::now_utc().to_rfc3339();
  if (!now) return tl::unexpected(StoreError::invalid_data("resource time: " + now.error()));
  auto done = db.run(
      "INSERT INTO resources (key, json, updated_at) VALUES (?1, ?2, ?3)\n"
      "         ON CONFLICT(key) DO UPDATE SET json = excluded.json, updated_at = excluded.updated_at",
      key, json_text, *now);
  if (!done) return tl::unexpected(done.error());
  return {};
}

}  // namespace quillet::store::schema
