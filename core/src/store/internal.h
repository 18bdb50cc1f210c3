#pragma once
// Helpers shared by the store's operations; not for other modules.
#include "api/models/note.h"
#include "base/date_time.h"
#include "base/log.h"
#include "base/named_lock.h"
#include "json/error.h"
#include "json/value.h"
#include "store/sqlite.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace quillet::store::detail {

// A store lock that an earlier holder left by an exception stays poisoned:
// every later operation that needs it fails with the lock's name, and the
// program goes on (the library can be opened afresh from its file, which the
// failed transaction left as it was).
template <typename Guard>
Result<Guard> locked(tl::expected<Guard, base::LockError> guard) {
  if (!guard) return tl::unexpected(StoreError{StoreError::Kind::LockPoisoned, 0, guard.error().name});
  return std::move(*guard);
}

// The same for reads that answer "nothing" on a failure: the lock's name is logged.
template <typename Guard>
std::optional<Guard> held(tl::expected<Guard, base::LockError> guard) {
  if (!guard) {
    QLOG_ERROR("quillet_core::store", "{}", guard.error().name);
    return std::nullopt;
  }
  return std::move(*guard);
}

inline StoreError json_error(std::string_view what, const json::Error& error) {
  return StoreError::invalid_data(std::string(what) + ": " + error.display());
}

inline Result<json::Value> note_value(const api::models::Note& note) {
  auto value = note.to_value();
  if (!value) return tl::unexpected(json_error("note value", value.error()));
  return std::move(*value);
}

// Appends the note's stored text to `out`.
inline Result<void> append_note_text(std::string& out, const api::models::Note& note) {
  if (auto written = note.to_json(out); !written) return tl::unexpected(json_error("note text", written.error()));
  return {};
}

inline Result<std::string> note_text(const api::models::Note& note) {
  std::string text;
  text.reserve(512);  // most notes' text fits: no regrowing on the way
  if (auto written = append_note_text(text, note); !written) return tl::unexpected(written.error());
  return text;
}

// The note is read in place in the result (one return statement, so that it
// is built there and not moved out of a result of the JSON layer's own).
inline Result<api::models::Note> note_from_value(const json::Value& value) {
  Result<api::models::Note> note;
  if (auto read = json::ValueRead<api::models::Note>::read(value, *note); !read) {
    note = tl::unexpected(json_error("note", read.error()));
  }
  return note;
}

inline Result<std::string> now_text() {
  auto text = base::DateTime::now_utc().to_rfc3339();
  if (!text) return tl::unexpected(StoreError::invalid_data("clock: " + text.error()));
  return std::move(*text);
}

// An entry of a note's history: a change that did not stand as made, kept
// with the reason so that the user can still find what they wrote.
inline json::Value history_entry(std::string_view id, std::string_view note_id, std::string_view reason,
                                 const std::string& created_at, json::Value local) {
  json::Value entry = json::Value::object();
  entry["createdAt"] = created_at;
  entry["id"] = std::string(id);
  entry["local"] = std::move(local);
  entry["noteId"] = std::string(note_id);
  entry["reason"] = std::string(reason);
  return entry;
}

inline bool same_note(const api::models::Note& a, const api::models::Note& b) {
  auto va = a.to_value();
  auto vb = b.to_value();
  return va && vb && json::same(*va, *vb);
}

// Characters that can stand inside a note id; an id is replaced only where it
// is not part of a longer run of these.
inline bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

using Renames = std::map<std::string, std::string, std::less<>>;

// Replaces every whole id of `renames` in a text: a maximal run of id
// characters that equals an old id. "tmp-1" never touches "tmp-12".
std::string rename_ids(std::string_view text, const Renames& renames);
// The same inside every string and object key of a JSON value.
json::Value rename_ids_in_value(const json::Value& value, const Renames& renames);

// Removes a note's row and its local revisions, so that a note which comes
// back later starts its revisions afresh.
Result<void> remove_note_rows(Database& db, std::string_view id);

}  // namespace quillet::store::detail
