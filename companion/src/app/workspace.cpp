/*
 * Decides which workspace the API client sends with its requests. The choice is kept per owner id
 * in the settings map `workspaces`. restore copies it onto the client after a session change.
 * set_workspace checks a new choice, saves it, applies it and announces it. Both end by notifying
 * workspace_moved, which wakes the waiting relay.
 */
#include "app/workspace.h"

#include "app/state.h"
#include "base/log.h"
#include "app/shell_hooks.h"
#include "sync/libraries.h"

namespace quillet::workspace {
namespace {

constexpr std::string_view kTarget = "quillet_companion_lib::workspace";

// Absent, empty and "personal" all mean the personal library, which the client holds as no
// workspace.
bool means_personal(const std::optional<std::string>& argument) {
  return !argument || argument->empty() || *argument == "personal";
}

}  // namespace

std::optional<std::string> resolve(const App& app, const std::optional<std::string>& argument) {
  // Only an absent argument falls back to the client, so absent gives the current workspace while
  // "" gives the personal library.
  if (!argument) return app.state.client().workspace();
  if (means_personal(argument)) return std::nullopt;
  return argument;
}

void restore(App& app) {
  std::optional<std::string> chosen;
  // When signed out, or when the owner has no saved entry, `chosen` stays empty and the client is
  // reset to the personal library.
  if (auto owner = app.state.owner()) {
    app.state.with_settings([&](settings::Settings& s) {
      if (auto it = s.workspaces.find(*owner); it != s.workspaces.end()) chosen = it->second;
    });
  }
  app.state.client().set_workspace(chosen);
  app.state.workspace_moved().notify();
}

tl::expected<void, error::IpcError> set_workspace(App& app, std::optional<std::string> workspace) {
  auto owner = app.state.owner();
  if (!owner) return tl::unexpected(error::IpcError::unauthorized());
  std::optional<std::string> next = means_personal(workspace) ? std::nullopt : workspace;
  // Refused before it is kept: an id the server never made would be saved,
  // sent with every request and name a library that can never load.
  if (next && !library::valid_id(*next)) return tl::unexpected(error::IpcError::internal("invalid workspace id"));
  // Choosing the current workspace again returns early: nothing is saved, signalled or emitted.
  if (app.state.client().workspace() == next) return {};

  app.state.with_settings([&](settings::Settings& s) {
    if (next) {
      s.workspaces[*owner] = *next;
    } else {
      s.workspaces.erase(*owner);
    }
    // A failed save is only logged. The in-memory settings and the client still take the new
    // choice for this run.
    if (auto saved = s.try_save(app.state.settings_path()); !saved) {
      QLOG_WARN(kTarget, "workspace not saved: {}", saved.error().message());
    }
  });
  app.state.client().set_workspace(next);
  app.state.workspace_moved().notify();
  json::Value payload = json::Value::object();
  payload["workspace"] = next ? json::Value(*next) : json::Value(nullptr);
  // The client has already moved before this event goes out, so a page that reloads on
  // "workspace-changed" reaches the new workspace.
  app.shell.emit_all("workspace-changed", payload);
  app.shell.reset_window_pool();
  app.shell.forget_calendar();
  app.shell.refresh_tray();
  return {};
}

}  // namespace quillet::workspace
