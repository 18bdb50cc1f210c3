#pragma once
// The workspace a call works in, the restore of the user's last workspace
// after every change of the session, and the command that chooses one.
#include "app/app.h"
#include "commands/error.h"

#include <optional>
#include <string>

namespace quillet::workspace {

// Absent argument: the client's current workspace; "" or "personal": the
// personal library (absent); any other text: that workspace id as given.
std::optional<std::string> resolve(const App& app, const std::optional<std::string>& argument);

// Puts the owner's saved workspace (settings "workspaces") onto the API
// client, or clears it, and signals that the workspace moved.
void restore(App& app);

// The command "set_workspace": absent, null-like, "" or "personal" select the
// personal library; any other text must be a workspace id (24 hexadecimal
// characters), else internal "invalid workspace id" and nothing changes.
// Unauthorized while signed out. Saves the choice per user,
// moves the client, signals the relay and tells the pages "workspace-changed".
tl::expected<void, error::IpcError> set_workspace(App& app, std::optional<std::string> workspace);

}  // namespace quillet::workspace
