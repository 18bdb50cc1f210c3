#pragma once
// Hotkeys for the whole desktop on X11: each hotkey is grabbed on the root
// window in four variants (with and without Caps Lock and Num Lock), so that
// the lock keys never hide a press; with detectable auto-repeat the server
// sends a held key as one press and one release. Without an X display (a
// Wayland session with no XWayland) every registration is refused. Main thread.
#include "shortcuts/hotkey.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace quillet::shell::global_keys {

using Handler = std::function<void(const hotkey::Hotkey& hotkey, bool pressed)>;

// Starts listening; `handler` hears every press and release of a registered hotkey.
void start(Handler handler);
// "hotkey_taken" when another client holds the combination or there is no X display.
tl::expected<void, std::string> grab(const hotkey::Hotkey& hotkey);
void release(const hotkey::Hotkey& hotkey);
// The X server time of the last hotkey press (0 before any): what a window
// shown for that press presents itself with, so that it gets the focus.
uint32_t last_press_time();

}  // namespace quillet::shell::global_keys
