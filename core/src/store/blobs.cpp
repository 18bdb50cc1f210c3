// The blobs table: one record of metadata per local media file, written by
// the program that creates local media and completed here with the server's
// answer to its upload.
#include "base/try.h"
#include "json/writer.h"
#include "store/internal.h"
#include "store/media_owner.h"
#include "store/schema.h"
#include "store/store.h"

namespace quillet::store {

using detail::held;
using detail::locked;

Result<std::optional<std::string>> media_owner_of(Database& db) {
  auto workspace = TRY(schema::get_sync_state(db, "media_owner"));
  if (workspace && !workspace->empty()) return workspace;
  return schema::get_sync_state(db, "owner_user_id");
}

Result<std::optional<std::string>> Store::media_owner() {
  auto conn = TRY(locked(conn_.lock()));
  return media_owner_of(*conn);
}

Result<std::optional<json::Value>> Store::blob(std::string_view key) {
  auto conn = TRY(locked(conn_.lock()));
  auto text = TRY(conn->query_optional_text("SELECT json FROM blobs WHERE key=?1", key));
  if (!text) return std::optional<json::Value>();
  auto value = json::parse_value(*text);
  if (!value) return tl::unexpected(detail::json_error("blob record", value.error()));
  return std::optional<json::Value>(std::move(*value));
}

Result<void> Store::put_blob(std::string_view key, const json::Value& record) {
  auto conn = TRY(locked(conn_.lock()));
  auto owner = TRY(media_owner_of(*conn));
  if (!owner) return tl::unexpected(StoreError::invalid_data("blob record: the library has no owner"));
  if (key.size() <= owner->size() || key.substr(0, owner->size()) != *owner || key[owner->size()] != '/') {
    return tl::unexpected(StoreError::invalid_data("blob record: the key belongs to another owner"));
  }
  TRY(conn->run("INSERT OR REPLACE INTO blobs VALUES (?1,?2)", key, json::to_text(record)));
  return {};
}

namespace {

// The JSON of every row that `select` gives, parsed.
Result<std::vector<json::Value>> stored_json(Database& conn, std::string_view select) {
  auto stmt = TRY(conn.prepare(select));
  std::vector<json::Value> values;
  while (TRY(stmt.step())) {
    auto text = TRY(stmt.column_text(0));
    auto value = json::parse_value(text);
    if (!value) return tl::unexpected(detail::json_error("stored JSON", value.error()));
    values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace

Result<std::vector<json::Value>> Store::media_values() {
  auto conn = TRY(locked(conn_.lock()));
  return stored_json(*conn, "SELECT json FROM notes UNION ALL SELECT json FROM history");
}

Result<std::vector<json::Value>> Store::plugin_values() {
  auto conn = TRY(locked(conn_.lock()));
  // The store writes this JSON itself, so a key is never spelt with escapes.
  return stored_json(*conn,
                     "SELECT json FROM notes WHERE instr(json, '\"userPluginId\"') > 0 "
                     "UNION ALL SELECT json FROM history WHERE instr(json, '\"userPluginId\"') > 0");
}

}  // namespace quillet::store
