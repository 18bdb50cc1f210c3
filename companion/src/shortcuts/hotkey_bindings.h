#pragma once
// The global hotkeys: the settings' main and compose hotkeys and the user's
// shortcut bindings, their registration with the desktop, the commands that
// change them, capture mode and what a press does.
#include "app/app.h"
#include "commands/error.h"
#include "app/settings.h"
#include "shortcuts/state.h"

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quillet::shortcuts {

// Who else uses `hotkey`: "popover" (the main hotkey), "compose", or the
// title of a binding of another target. Texts that do not parse never conflict.
std::optional<std::string> conflict(const settings::Settings& settings, const std::vector<Binding>& bindings,
                                    const Target& target, const hotkey::Hotkey& hotkey);

std::vector<BindingView> list(App& app);
tl::expected<std::vector<BindingView>, error::IpcError> save(App& app, const Target& target, const std::string& title,
                                                             const std::string& hotkey);
tl::expected<void, error::IpcError> rename(App& app, const Target& old, const Target& next, const std::string& title);
tl::expected<std::vector<BindingView>, error::IpcError> remove(App& app, const std::string& id);
// `window` is the calling window's label.
void capture(App& app, const std::string& window, bool active, const std::string& capture_id);
void end_capture(App& app, const std::string& label);
// After every change of the session: the new user's bindings, registered anew.
void reload(App& app);
// The global-shortcut layer's handler, for every press and release. Main thread.
void on_shortcut(App& app, const hotkey::Hotkey& hotkey, bool pressed);

// The compact JSON list of the views.
json::Value views_value(const std::vector<BindingView>& views);

}  // namespace quillet::shortcuts

namespace quillet::settings {

// Sets the main hotkey, or the compose hotkey when `target` is "compose".
tl::expected<Settings, error::IpcError> set_hotkey(App& app, const std::optional<std::string>& target,
                                                   const std::string& hotkey);
// Registers the settings' hotkeys at start-up; failures are logged.
void register_hotkeys(App& app, const Settings& settings);

}  // namespace quillet::settings
