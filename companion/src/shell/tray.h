#pragma once
// The tray: the status item "main" with its tooltip, its image (the mark while
// idle, red while recording, orange while paused, in the shade of the
// desktop's light or dark appearance) and its menu of everyday actions. A
// primary click toggles the popover next to the icon. Main thread unless said.
#include "shell/program.h"

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace quillet::shell::tray {

inline constexpr char kTooltip[] = "Quillet Companion";

// Builds the menu and the status item; records "tray built".
tl::expected<void, std::string> build(Program& app);
// Brings the "record" text and the image in line with the recording. Any thread.
void refresh(Program& app);
// The texts of the current language, then refresh and the application menu.
void relabel(Program& app);

// The same two from outside the shell, for the tray built by `build`. Any thread.
void refresh_later();
void relabel_later();

// A primary click on the icon, at the given place.
void on_activate(Program& app, ScreenRect at);
// The pointer came over the icon.
void on_hover(Program& app);
// A menu item of the tray or of the application menu was chosen.
void on_menu_event(Program& app, std::string_view id);

}  // namespace quillet::shell::tray
