#pragma once
// The main program's central state: the server base URL, the settings file
// and its copy in memory, the one API client, the session, the flag that the
// session restore has finished, and the signal that the workspace moved.
//
// Locks: "session lock" and "settings lock", each held only for a copy or a
// single update, never across a wait and never together.
#include "api/client.h"
#include "api/models/account.h"
#include "runtime/wake_signal.h"
#include "runtime/watch.h"
#include "app/settings.h"
#include "shortcuts/state.h"

#include <asio/any_io_executor.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillet::recorder {
class Meetings;
}
namespace quillet::updates {
class Updates;
}

namespace quillet::state {

inline constexpr std::string_view kClientKind = "companion";
inline constexpr std::string_view kAppVersion = "0.9.3";

// The signed-in state: the bearer token, the user as the server last
// described it, and the owner id (the token's "sub" after a restore, the
// user's "id" once known).
struct Session {
  std::string token;
  std::optional<api::models::User> user;
  std::optional<std::string> user_id;
};

class AppState {
 public:
  // `base_url` is the resolved server address (api::server_base_url() in the
  // program). Loads settings.json from the data directory; never fails.
  AppState(asio::any_io_executor executor, const std::filesystem::path& data_dir, std::string base_url,
           api::Timeouts timeouts = {});
  ~AppState();

  const std::string& base_url() const { return base_url_; }
  const std::filesystem::path& settings_path() const { return settings_path_; }
  api::ApiClient& client() { return client_; }
  // Recording state: the meeting journal under the data directory, the
  // recording in progress and the published recorder status.
  recorder::Meetings& meetings() { return *meetings_; }
  const api::ApiClient& client() const { return client_; }
  // Self-update: its snapshot, the found and ready releases, the busy lock.
  updates::Updates& updates() { return *updates_; }

  std::optional<Session> session() const;
  bool signed_in() const;
  // The user's "id" when known, else the id taken from the token; absent when signed out.
  std::optional<std::string> owner() const;
  // Replaces the held session (session::set_session does the rest).
  void replace_session(std::optional<Session> session);
  // Sets the user of the held session when its token is still `token`; false otherwise.
  bool set_user_if_current(const std::string& token, api::models::User user);

  settings::Settings settings() const;
  // Runs `fn` on the settings under the "settings lock".
  void with_settings(const std::function<void(settings::Settings&)>& fn);

  // The session restore has finished (once per run).
  void mark_restored() { restored_.set(true); }
  bool restored() const { return restored_.get(); }
  // Returns once the restore has finished (at once when it already has).
  asio::awaitable<void> session_changed();

  // The shortcut bindings and hotkey bookkeeping, behind their own lock.
  shortcuts::ShortcutState& shortcut_state() { return shortcut_state_; }

  // One stored permit: the workspace of the API client changed (every change
  // of session and every choice of workspace); the note-change relay waits on it.
  runtime::WakeSignal& workspace_moved() { return workspace_moved_; }

 private:
  std::string base_url_;
  std::filesystem::path settings_path_;
  api::ApiClient client_;
  runtime::Watch<bool> restored_;
  mutable std::mutex session_lock_;
  std::optional<Session> session_;
  mutable std::mutex settings_lock_;
  settings::Settings settings_;
  runtime::WakeSignal workspace_moved_;
  shortcuts::ShortcutState shortcut_state_;
  std::unique_ptr<recorder::Meetings> meetings_;
  std::unique_ptr<updates::Updates> updates_;
};

}  // namespace quillet::state
