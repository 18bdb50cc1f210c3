// Reads of the note cache, the sync state and cached server resources.
#include "base/log.h"
#include "base/try.h"
#include "json/node.h"
#include "json/writer.h"
#include "search/store.h"
#include "store/internal.h"
#include "store/schema.h"
#include "store/store.h"

#include <algorithm>
#include <map>

namespace quillet::store {

using detail::held;

// Looks up by id first, then scans the whole cache for a non-deleted note with that link slug;
// with several matches the one returned depends on the map's iteration order. Returns nothing when
// the cache lock can't be held.
std::optional<api::models::Note> Store::get(std::string_view id_or_slug) const {
  auto held_cache = held(cache_.read());
  if (!held_cache) return std::nullopt;
  const NoteMap& cache = **held_cache;
  if (auto found = cache.find(std::string(id_or_slug)); found != cache.end()) return *found->second;
  for (const auto& [id, note] : cache) {
    if (!note->deleted_at && note->link_slug && *note->link_slug == id_or_slug) return *note;
  }
  return std::nullopt;
}

// Returns an empty list when the cache lock can't be held.
std::vector<api::models::CountedItem> Store::tag_counts() const {
  auto cache = held(cache_.read());
  if (!cache) return {};
  return search::store::tag_counts(**cache);
}

// Each distinct pair of plugin id and revision pinned by some note; a note needs both fields set
// to count.
std::set<std::pair<std::string, int32_t>> Store::plugin_pins() const {
  std::set<std::pair<std::string, int32_t>> pins;
  auto cache = held(cache_.read());
  if (!cache) return pins;
  for (const auto& [id, note] : **cache) {
    if (note->user_plugin_id && note->user_plugin_revision) {
      pins.emplace(*note->user_plugin_id, *note->user_plugin_revision);
    }
  }
  return pins;
}

// A missing key, a held lock failure and a failed query all return nothing, so callers can't tell
// them apart.
std::optional<std::string> Store::get_sync_state(std::string_view key) {
  auto conn = held(conn_.lock());
  if (!conn) return std::nullopt;
  auto value = schema::get_sync_state(**conn, key);
  return value ? *value : std::nullopt;
}

Result<void> Store::set_sync_state_checked(std::string_view key, std::string_view value) {
  auto conn = TRY(detail::locked(conn_.lock()));
  return schema::set_sync_state(*conn, key, value);
}

// Errors are logged, not returned; set_sync_state_checked reports them.
void Store::set_sync_state(std::string_view key, std::string_view value) {
  if (auto done = set_sync_state_checked(key, value); !done) {
    QLOG_ERROR("quillet_core::store", "sync state: {}", done.error().message);
  }
}

// The text is copied out and the conn lock released at the end of the block before parsing. A
// missing row, a failed read and unparsable JSON all yield nothing.
std::optional<json::Value> Store::resource(std::string_view key) {
  std::optional<std::string> text;
  {
    auto conn = held(conn_.lock());
    if (!conn) return std::nullopt;
    auto stored = schema::get_resource(**conn, key);
    if (!stored || !*stored) return std::nullopt;
    text = std::move(**stored);
  }
  auto value = json::parse_value(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Result<void> Store::put_resource(std::string_view key, const json::Value& value) {
  std::string text;
  text.reserve(128);
  json::append_value(text, value);
  return put_resource_text(key, text);
}

Result<void> Store::put_resource(std::string_view key, const std::vector<api::models::PluginInfo>& plugins) {
  return put_resource_text(key, api::models::list_to_json(plugins));
}

Result<void> Store::put_resource(std::string_view key, const std::vector<api::models::UserPlugin>& plugins) {
  return put_resource_text(key, api::models::list_to_json(plugins));
}

// Serialising a revision can fail; that failure is returned before anything is stored.
Result<void> Store::put_resource(std::string_view key, const api::models::PluginRevision& revision) {
  auto text = revision.to_json();
  if (!text) return tl::unexpected(detail::json_error("plugin revision", text.error()));
  return put_resource_text(key, *text);
}

Result<void> Store::put_resource_text(std::string_view key, std::string_view json_text) {
  auto conn = TRY(detail::locked(conn_.lock()));
  return schema::set_resource(*conn, key, json_text);
}

}  // namespace quillet::store
