#pragma once
// The tables of a library database and the row operations on notes,
// sync_state and resources. Callers hold the conn lock (or are the opener).
#include "api/models/note.h"
#include "store/note_map.h"
#include "store/rows_insert.h"
#include "store/sqlite.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillet::store::schema {

// The batch run at every open: journal mode, synchronous level, and every
// table and index, created only when missing.
extern const char* const kSchemaBatch;

// The schema version this code writes.
inline constexpr int64_t kUserVersion = 2;

Result<void> create(Database& db);

// Every note row, keyed by each note's own id (a later row wins); with an
// owner, each note is stamped as that owner's ("localOwner").
Result<NoteMap> load_notes(Database& db, const std::optional<std::string>& owner = std::nullopt);
Result<void> delete_note(Database& db, std::string_view id);
Result<void> upsert_note(Database& db, const api::models::Note& note);

// The columns of a note's row that come from its dates.
struct NoteDates {
  std::string activity_at;
  std::optional<std::string> deleted_at;
};
Result<NoteDates> note_dates(const api::models::Note& note);

// A text written into a larger buffer, by place: the buffer may move as it grows.
struct TextSpan {
  size_t at = 0;
  size_t size = 0;
  std::string_view in(const std::string& texts) const { return {texts.data() + at, size}; }
};
// The same columns written one after the other at the end of `texts`.
struct NoteDateSpans {
  TextSpan activity_at;
  std::optional<TextSpan> deleted_at;
};
Result<NoteDateSpans> append_note_dates(std::string& texts, const api::models::Note& note);

// Many notes' rows at once, each as upsert_note writes one: run it with
// bind_note_row, which lends the texts to the statement.
const RowsInsert& notes_upsert();
Result<void> bind_note_row(Statement& stmt, int first, std::string_view id, std::string_view json_text,
                           std::string_view activity_at, std::optional<std::string_view> deleted_at);

Result<std::optional<std::string>> get_sync_state(Database& db, std::string_view key);
Result<void> set_sync_state(Database& db, std::string_view key, std::string_view value);

Result<std::optional<std::string>> get_resource(Database& db, std::string_view key);
Result<void> set_resource(Database& db, std::string_view key, std::string_view json_text);

}  // namespace quillet::store::schema
