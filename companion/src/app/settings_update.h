#pragma once
// The operations through which the pages change the settings and start at
// login. Each change is saved before it replaces the copy in memory.
#include "app/app.h"
#include "commands/error.h"
#include "json/value.h"
#include "app/settings.h"

#include <tl/expected.hpp>

namespace quillet::settings {

// Puts the page's patch over the current settings (see Settings::with_partial),
// saves and keeps the result, then lets the menus, the call watch and the
// calendar watch follow and sends "settings-changed" to every window.
tl::expected<Settings, error::IpcError> update(App& app, const json::Value& patch);

// Whether the program starts at login.
tl::expected<bool, error::IpcError> launch_at_login(App& app);
tl::expected<void, error::IpcError> set_launch_at_login(App& app, bool enabled);

}  // namespace quillet::settings
