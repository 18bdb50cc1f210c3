#pragma once
// One note library: one SQLite file per server, owner and workspace, with an
// in-memory copy of every note. Shared by the sync, the command layer and the
// local API for as long as the library stays open.
//
// Lock order, for every operation that takes more than one:
//   cache lock (write) -> conn lock -> search lock, released in reverse.
// Reads of notes take the cache lock for reading alone; sync-state, resource
// and outbox-only operations take the conn lock alone.
#include "api/models/counted_item.h"
#include "api/models/note.h"
#include "api/models/plugins.h"
#include "base/named_lock.h"
#include "json/value.h"
#include "search/prepared.h"
#include "store/note_map.h"
#include "store/sqlite.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillet::api::models {
struct Mutation;
struct SyncStatus;
}  // namespace quillet::api::models

namespace quillet::store {

using PreparedSearch = search::prepared::PreparedSearch;

// Notes that a batch of server changes altered or removed.
struct AppliedChanges {
  std::vector<SharedNote> updated;  // ascending id order; the notes the cache now holds
  std::vector<std::string> removed;
};

// What discarding a note's rejected changes did.
struct DiscardOutcome {
  enum class Kind { NothingRejected, Removed, Restored };
  Kind kind = Kind::NothingRejected;
  std::optional<api::models::Note> note;  // for Restored
};

// One batch of server changes (a page of the full download, a page of
// changes, or the changes that came back with an accepted push).
struct RemoteBatch {
  std::vector<json::Value> changes;
  std::optional<std::string> cursor;
  std::optional<std::string> acknowledged;  // operationId of the accepted push
  bool complete = false;                    // this page ends a full download
  std::optional<int64_t> revision;          // server revision of the full download
  bool bootstrap = false;                   // this page belongs to a full download
};

class Store {
 public:
  // Opens (creating, backing up and migrating as needed) the library at
  // `path`, whose folder must exist, and loads every note.
  static Result<std::shared_ptr<Store>> open(const std::string& path);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& path() const { return path_; }
  // The media folder next to the file actually opened.
  const std::string& library_dir() const { return library_dir_; }
  // Whether a failed holder left one of the store's locks poisoned; such a
  // store fails what needs that lock, and its library is best opened afresh.
  bool poisoned() const { return cache_.is_poisoned() || conn_.is_poisoned() || search_.is_poisoned(); }

  // ---- reads of the note cache ----
  // By id (deleted notes included), else the first live note with that link slug.
  std::optional<api::models::Note> get(std::string_view id_or_slug) const;
  // Tags of live notes by count (largest first), then name.
  std::vector<api::models::CountedItem> tag_counts() const;
  std::set<std::pair<std::string, int32_t>> plugin_pins() const;

  // ---- sync state and resources ----
  std::optional<std::string> get_sync_state(std::string_view key);
  Result<void> set_sync_state_checked(std::string_view key, std::string_view value);
  void set_sync_state(std::string_view key, std::string_view value);  // logs failures
  std::optional<json::Value> resource(std::string_view key);
  Result<void> put_resource(std::string_view key, const json::Value& value);
  Result<void> put_resource(std::string_view key, const std::vector<api::models::PluginInfo>& plugins);
  Result<void> put_resource(std::string_view key, const std::vector<api::models::UserPlugin>& plugins);
  Result<void> put_resource(std::string_view key, const api::models::PluginRevision& revision);
  Result<void> put_resource_text(std::string_view key, std::string_view json_text);

  // ---- media files ----
  // The blob record of a media key (metadata of a library media file).
  Result<std::optional<json::Value>> blob(std::string_view key);
  // Writes a blob record; the key must belong to the library's media owner.
  Result<void> put_blob(std::string_view key, const json::Value& record);
  // Every note and every history entry, as JSON values (notes first).
  Result<std::vector<json::Value>> media_values();
  // The same, of only those that name a plugin ("userPluginId"): where the
  // sync cycle looks for pinned plugin revisions without reading out a large
  // library's every note on each pass.
  Result<std::vector<json::Value>> plugin_values();
  // The id that owns this library's media: media_owner when set and not
  // empty, else owner_user_id; nothing when neither is set.
  Result<std::optional<std::string>> media_owner();

  // ---- outbox ----
  api::models::SyncStatus sync_status();
  Result<std::optional<api::models::Mutation>> next_mutation();
  Result<void> defer_mutation(std::string_view operation_id);
  Result<void> reject_mutation(std::string_view operation_id, std::string_view reason);
  Result<uint64_t> retry_rejected(std::string_view note_id);
  Result<DiscardOutcome> discard_rejected(std::string_view note_id);
  Result<void> restart_bootstrap();

  // ---- server changes and local writes ----
  Result<AppliedChanges> apply_remote(const RemoteBatch& batch);
  // kind: "create", "update", "delete" or "restore".
  Result<api::models::Note> write_local(api::models::Note note, std::string_view kind, bool purge,
                                        std::optional<int64_t> base_revision);

  // For the search: take `cache()` for reading before `search()`.
  const base::NamedRwLock<NoteMap>& cache() const { return cache_; }
  base::NamedMutex<PreparedSearch>& search() { return search_; }

 private:
  Store(std::string path, std::string library_dir, Database db, NoteMap notes);
  Result<void> migrate();
  // apply_remote with its locks held; `committed` is set once the batch is durable.
  Result<AppliedChanges> apply_locked(NoteMap& cache, Database& db, const RemoteBatch& batch, bool& committed);

  std::string path_;
  std::string library_dir_;
  base::NamedRwLock<NoteMap> cache_;       // "cache lock": taken first
  base::NamedMutex<Database> conn_;        // "conn lock": after the cache lock
  // The row texts of the page of server changes being applied, under the conn
  // lock; kept from page to page so that its room is allocated once.
  std::string page_texts_;
  base::NamedMutex<PreparedSearch> search_;  // "search lock": last
};

}  // namespace quillet::store
