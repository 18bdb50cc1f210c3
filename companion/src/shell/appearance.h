#pragma once
// The desktop's light or dark appearance: the settings portal's colour
// scheme, else GTK's: its dark preference or a theme that is dark. Main thread.
#include "tray/icon.h"

#include <functional>

namespace quillet::shell::appearance {

tray_icon::Appearance current();
// Calls `changed` on the main thread whenever the desktop switches, after
// the listeners added before it.
void follow(std::function<void()> changed);

}  // namespace quillet::shell::appearance
