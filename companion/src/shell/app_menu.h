#pragma once
// The application menu: Quillet, File, Edit and Window, with their
// accelerators, shown in the program's windows. Three items follow the
// windows (reopen, keep on top, fit); the editing items act on the focused
// web view.
#include "shell/program.h"

#include <string_view>

namespace quillet::shell::app_menu {

// Builds the menu and installs it as the application's menu bar; adds the
// actions and their accelerators. Main thread.
void rebuild(Program& app);

// Rebuilds the menu on the main thread, in the current language. Any thread.
void rebuild_later();

// Brings "reopen", "pin" and "fit" up to date with the windows. Any thread.
void refresh(Program& app);

// A click on one of the program's own items, by its identifier.
void on_event(Program& app, std::string_view id);

}  // namespace quillet::shell::app_menu
