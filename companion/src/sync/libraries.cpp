/*
 * Opens and caches one SQLite store per owner and workspace under <data dir>/libraries/<server
 * folder>/<owner>/, naming the file after the workspace or "personal". Folders and the database
 * file are created owner-only before the store opens them. The cache is guarded by open_lock_, and
 * the set of fetched catalogs by its own lock. The library commands look up the signed-in owner's
 * store, act on its rejected sync failures, wake syncing, and report note changes to every window
 * as "note-change" events.
 */
#include "sync/libraries.h"

#include "api/models/outbox.h"
#include "app/app.h"
#include "app/state.h"
#include "app/shell_hooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace quillet::library {
namespace {

using error::IpcError;

// Creates the folder and its missing parents, owner-only.
tl::expected<void, std::string> make_private_dirs(const std::filesystem::path& dir) {
  // Errors from this check are ignored; a missing or unreadable folder goes on to creation.
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  // Parents are made first. The parent test stops the recursion at the root, whose parent is
  // itself.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = make_private_dirs(dir.parent_path()); !parent) return parent;
  }
  // A folder that already exists is not an error. The process umask can narrow the mode further.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return tl::unexpected(std::error_code(errno, std::generic_category()).message() + ": " + dir.string());
  }
  return {};
}

// A new database file is created owner-only before SQLite opens it; SQLite
// gives its journal files the same permissions.
tl::expected<void, std::string> make_private_file(const std::filesystem::path& file) {
  // There is no O_TRUNC, so an existing database is left as it is; 0600 applies only when the file
  // is created here.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(std::error_code(errno, std::generic_category()).message() + ": " + file.string());
  ::close(fd);
  return {};
}

// Unset, empty and "personal" all mean the personal library, represented as nullopt.
std::optional<std::string> personal_if_blank(std::optional<std::string> workspace) {
  if (!workspace || workspace->empty() || *workspace == "personal") return std::nullopt;
  return workspace;
}

json::Value workspace_value(const std::optional<std::string>& workspace) {
  return workspace ? json::Value(*workspace) : json::Value(nullptr);
}

void tell(App& app, json::Value payload) { app.shell.emit_all("note-change", payload); }

tl::expected<json::Value, IpcError> status_value(store::Store& store) {
  auto value = store.sync_status().to_value();
  if (!value) return tl::unexpected(IpcError::from_json(value.error()));
  return std::move(*value);
}

}  // namespace

// Exactly 24 hex digits, in either case. Owner and workspace become path parts, and this check
// limits them to hex characters.
bool valid_id(std::string_view text) {
  if (text.size() != 24) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string server_folder(std::string_view base_url) {
  std::string_view rest = base_url;
  while (rest.starts_with("https://")) rest.remove_prefix(8);
  while (rest.starts_with("http://")) rest.remove_prefix(7);
  std::string out;
  for (std::size_t i = 0; i < rest.size();) {
    auto c = static_cast<unsigned char>(rest[i]);
    if (c < 0x80) {
      bool keep = std::isalnum(c) || c == '.' || c == '-';
      out.push_back(keep ? static_cast<char>(c) : '_');
      ++i;
      continue;
    }
    // One "_" for a whole non-ASCII character: skip its continuation bytes.
    out.push_back('_');
    ++i;
    while (i < rest.size() && (static_cast<unsigned char>(rest[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

Libraries::Libraries(asio::any_io_executor executor, const std::filesystem::path& data_dir,
                     std::string_view base_url)
    : root_(data_dir / "libraries" / server_folder(base_url)), sync_lock_(executor), wake_(executor) {}

// Returns the cached store unless it is poisoned; otherwise it creates the folder and file and
// opens the store. open_lock_ is held throughout, so two callers cannot open the same library
// twice.
tl::expected<StoreRef, IpcError> Libraries::open(const std::string& owner,
                                                 const std::optional<std::string>& workspace) {
  // Ids are checked before they are used as folder and file names.
  if (!valid_id(owner) || (workspace && !valid_id(*workspace))) {
    return tl::unexpected(IpcError::internal("invalid library"));
  }
  std::lock_guard lock(open_lock_);
  LibraryKey key{owner, workspace};
  if (auto it = open_.find(key); it != open_.end()) {
    // A store whose lock a failed holder left poisoned fails what needs it;
    // the file is as the last committed transaction left it, so the library
    // is opened afresh from it.
    if (!it->second->poisoned()) return it->second;
    open_.erase(it);
  }

  std::filesystem::path folder = root_ / owner;
  if (auto made = make_private_dirs(folder); !made) return tl::unexpected(IpcError::internal(made.error()));
  // The personal library is personal.db; a workspace library is <workspace>.db.
  std::filesystem::path file = folder / ((workspace ? *workspace : std::string("personal")) + ".db");
  if (auto made = make_private_file(file); !made) return tl::unexpected(IpcError::internal(made.error()));
  auto store = store::Store::open(file.string());
  if (!store) return tl::unexpected(IpcError::internal(store.error().display()));

  // Writes a sync-state entry only when it differs from the stored one, so reopening an existing
  // library writes nothing.
  auto claim = [&](std::string_view state_key, const std::string& value) -> tl::expected<void, IpcError> {
    if ((*store)->get_sync_state(state_key) == value) return {};
    auto written = (*store)->set_sync_state_checked(state_key, value);
    if (!written) return tl::unexpected(IpcError::internal(written.error().display()));
    return {};
  };
  if (auto owned = claim("owner_user_id", owner); !owned) return tl::unexpected(owned.error());
  if (workspace) {
    // Only workspace libraries record media_owner.
    if (auto media = claim("media_owner", *workspace); !media) return tl::unexpected(media.error());
  }
  // The store is cached only after both claims succeed, so a failure leaves nothing in the cache.
  open_.emplace(key, *store);
  return *store;
}

// A snapshot of the owner's open stores; a nullopt workspace is the personal library.
std::vector<std::pair<std::optional<std::string>, StoreRef>> Libraries::opened(const std::string& owner) {
  std::lock_guard lock(open_lock_);
  std::vector<std::pair<std::optional<std::string>, StoreRef>> out;
  for (const auto& [key, store] : open_) {
    if (key.first == owner) out.emplace_back(key.second, store);
  }
  return out;
}

// catalog_fetched and mark_catalog_fetched share fetched_lock_, which is separate from open_lock_.
bool Libraries::catalog_fetched(const LibraryKey& key) {
  std::lock_guard lock(fetched_lock_);
  return fetched_.count(key) > 0;
}

void Libraries::mark_catalog_fetched(LibraryKey key) {
  std::lock_guard lock(fetched_lock_);
  fetched_.insert(std::move(key));
}

// Opens the signed-in owner's store; with no owner the call is unauthorized.
tl::expected<StoreRef, IpcError> of(App& app, const std::optional<std::string>& workspace) {
  auto owner = app.state.owner();
  if (!owner) return tl::unexpected(IpcError::unauthorized());
  return app.libraries.open(*owner, workspace);
}

void wake(App& app) { app.libraries.wake(); }

void tell_lists(App& app, const std::optional<std::string>& workspace, const std::vector<std::string>& lists) {
  tell(app, json::Value{{"kind", "lists"}, {"workspace", workspace_value(workspace)}, {"lists", lists}});
}

void tell_resync(App& app, const std::optional<std::string>& workspace) {
  tell(app, json::Value{{"kind", "resync"}, {"workspace", workspace_value(workspace)}});
}

// seq is 0 here. version is local_revision plus 1000000000, e.g. revision 5 gives 1000000005.
// tasks says whether the note has an extra "tasks" field.
void tell_changed(App& app, const std::optional<std::string>& workspace, const api::models::Note& note) {
  json::Value change = {{"seq", 0},
                        {"note", note.id},
                        {"version", note.local_revision + 1000000000},
                        {"noteType", note.type ? json::Value(*note.type) : json::Value(nullptr)},
                        {"deleted", note.deleted_at.has_value()},
                        {"tasks", note.extra.count("tasks") > 0}};
  tell(app, json::Value{{"kind", "change"}, {"workspace", workspace_value(workspace)}, {"change", change}});
}

void tell_removed(App& app, const std::optional<std::string>& workspace, const std::string& note_id) {
  // A purge carries only the note id.
  json::Value change = {{"seq", 0}, {"note", note_id}, {"purged", true}};
  tell(app, json::Value{{"kind", "change"}, {"workspace", workspace_value(workspace)}, {"change", change}});
}

void library_wake(App& app) { wake(app); }

tl::expected<json::Value, IpcError> library_status(App& app, std::optional<std::string> workspace) {
  auto store = of(app, personal_if_blank(std::move(workspace)));
  if (!store) return tl::unexpected(store.error());
  return status_value(**store);
}

// Retries each listed failure in turn and stops at the first error, which leaves earlier retries
// done. Syncing is woken only when every retry succeeds.
tl::expected<json::Value, IpcError> library_retry(App& app, std::optional<std::string> workspace) {
  auto store = of(app, personal_if_blank(std::move(workspace)));
  if (!store) return tl::unexpected(store.error());
  for (const auto& failure : (*store)->sync_status().failures) {
    auto retried = (*store)->retry_rejected(failure.note_id);
    if (!retried) return tl::unexpected(IpcError::internal(retried.error().display()));
  }
  wake(app);
  return status_value(**store);
}

tl::expected<json::Value, IpcError> library_discard(App& app, std::optional<std::string> workspace) {
  // Normalised once, so the events below name the same workspace as the store.
  workspace = personal_if_blank(std::move(workspace));
  auto store = of(app, workspace);
  if (!store) return tl::unexpected(store.error());
  for (const auto& failure : (*store)->sync_status().failures) {
    auto outcome = (*store)->discard_rejected(failure.note_id);
    if (!outcome) return tl::unexpected(IpcError::internal(outcome.error().display()));
    // A removed note is reported as purged, and a restored one as changed when the outcome carries
    // the note; otherwise nothing is sent.
    switch (outcome->kind) {
      case store::DiscardOutcome::Kind::NothingRejected:
        break;
      case store::DiscardOutcome::Kind::Removed:
        tell_removed(app, workspace, failure.note_id);
        break;
      case store::DiscardOutcome::Kind::Restored:
        if (outcome->note) tell_changed(app, workspace, *outcome->note);
        break;
    }
  }
  // As in retry, the wake and the status come only after every discard has succeeded.
  wake(app);
  return status_value(**store);
}

}  // namespace quillet::library
