/*
 * Builds note JSON with fixed timestamps and turns it into Note values, and wraps single-value
 * queries. Any failure throws std::runtime_error, so the helpers return plain values.
 */
#include "fixtures.h"

#include <stdexcept>

namespace quillet::test {

// id and text are pasted unescaped, so they must hold no quote or backslash. more is appended
// after a comma before the closing brace.
std::string note_text(const std::string& id, const std::string& text, const std::string& more) {
  std::string json = R"({"id":")" + id + R"(","text":")" + text +
                     R"(","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z",)"
                     R"("activityAt":"2024-01-01T00:00:00Z")";
  if (!more.empty()) json += "," + more;
  return json + "}";
}

api::models::Note make_note(const std::string& id, const std::string& text, const std::string& more) {
  auto note = api::models::Note::from_json(note_text(id, text, more));
  if (!note) throw std::runtime_error(note.error().display());
  return std::move(*note);
}

int64_t count(store::Database& db, const std::string& sql) {
  auto value = db.query_int(sql);
  if (!value) throw std::runtime_error(value.error().message);
  return *value;
}

std::string text_of(store::Database& db, const std::string& sql) {
  auto value = db.query_optional_text(sql);
  if (!value) throw std::runtime_error(value.error().message);
  return value->value_or("<none>");
}

}  // namespace quillet::test
