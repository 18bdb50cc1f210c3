#pragma once
// Every library (one note database per server, owner and workspace) that has
// been opened in this run, the signals around them (the sync loop's wake) and
// the page events that tell windows about changed notes.
//
// Folders are created 0700 and database files 0600: a library holds the
// user's notes. Owner and workspace ids are checked against their grammar (24
// hexadecimal digits) before they name a file.
#include "api/models/note.h"
#include "commands/error.h"
#include "runtime/async_mutex.h"
#include "runtime/wake_signal.h"
#include "store/store.h"
#include "sync/cycle.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {
struct App;
}

namespace quillet::library {

// (owner, workspace); no workspace is the owner's personal library.
using LibraryKey = std::pair<std::string, std::optional<std::string>>;
using StoreRef = std::shared_ptr<store::Store>;

// 24 characters, each a hexadecimal digit of either case.
bool valid_id(std::string_view text);
// The base URL as a folder name: leading "https://" and "http://" stripped,
// every character but ASCII letters, digits, "." and "-" turned into "_".
std::string server_folder(std::string_view base_url);

class Libraries {
 public:
  Libraries(asio::any_io_executor executor, const std::filesystem::path& data_dir, std::string_view base_url);

  const std::filesystem::path& root() const { return root_; }

  // Opens the library of that key (creating its folder and file) or returns
  // the one already open. "invalid library" for an id that is not an id.
  tl::expected<StoreRef, error::IpcError> open(const std::string& owner, const std::optional<std::string>& workspace);
  // Every open library of that owner.
  std::vector<std::pair<std::optional<std::string>, StoreRef>> opened(const std::string& owner);

  // One sync pass at a time, across all libraries.
  runtime::AsyncMutex& sync_lock() { return sync_lock_; }
  // The sync loop's wake: one stored permit.
  runtime::WakeSignal& wake_signal() { return wake_; }
  void wake() { wake_.notify(); }

  // The media module's part of every sync cycle (set once at start-up).
  void set_media_hooks(sync::MediaHooks hooks) { media_ = std::move(hooks); }
  const sync::MediaHooks& media_hooks() const { return media_; }

  // Libraries whose topics catalogue was fetched in this run.
  bool catalog_fetched(const LibraryKey& key);
  void mark_catalog_fetched(LibraryKey key);

 private:
  std::filesystem::path root_;
  std::mutex open_lock_;  // "libraries lock", held across a store's opening
  std::map<LibraryKey, StoreRef> open_;
  std::mutex fetched_lock_;  // "libraries lock" of the catalogue set
  std::set<LibraryKey> fetched_;
  runtime::AsyncMutex sync_lock_;
  runtime::WakeSignal wake_;
  sync::MediaHooks media_;
};

// The owner's library of that workspace; "unauthorized" while signed out.
tl::expected<StoreRef, error::IpcError> of(App& app, const std::optional<std::string>& workspace);
void wake(App& app);

// "note-change" events to every window.
void tell_lists(App& app, const std::optional<std::string>& workspace, const std::vector<std::string>& lists);
void tell_resync(App& app, const std::optional<std::string>& workspace);
void tell_changed(App& app, const std::optional<std::string>& workspace, const api::models::Note& note);
void tell_removed(App& app, const std::optional<std::string>& workspace, const std::string& note_id);

// The page commands. The workspace argument: absent, "" and "personal" mean
// the personal library.
void library_wake(App& app);
tl::expected<json::Value, error::IpcError> library_status(App& app, std::optional<std::string> workspace);
tl::expected<json::Value, error::IpcError> library_retry(App& app, std::optional<std::string> workspace);
tl::expected<json::Value, error::IpcError> library_discard(App& app, std::optional<std::string> workspace);

}  // namespace quillet::library
