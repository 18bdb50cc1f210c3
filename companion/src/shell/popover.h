#pragma once
// The popover ("popover"), the program's main panel: built hidden at start-up,
// placed under the tray icon the first time it shows, faded in once its page
// reports that it painted (or after a short fallback), hidden with a short
// animation, and toggled by the tray icon and the main hotkey. Main thread.
#include "windows/popover_position.h"
#include "shell/program.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::shell::popover {

inline constexpr char kLabel[] = "popover";

using Result = tl::expected<void, std::string>;

// What the user did that shows the popover, so that the window manager hands
// it the keyboard focus: the time of the key press, or a second launch's
// startup notification id. With neither (a tray click arrives over D-Bus
// without one) the X server's time now stands for the user's request.
struct Activation {
  uint32_t time = 0;
  std::string startup_id;
};

// The popover window: the existing one, or built hidden with its page.
GtkWindow* prebuild(Program& app);
// Places (the first time only), presents and announces the popover.
Result show(Program& app, std::optional<quillet::popover::Anchor> anchor = std::nullopt, const Activation& activation = {});
// Starts the hide animation; nothing to do when it is not shown.
Result hide(Program& app);
// Hides or shows; a click on the tray icon counts a loss of focus in the last
// 350 ms as the click's own doing.
Result toggle(Program& app, std::optional<quillet::popover::Anchor> anchor, bool from_tray_click,
              const Activation& activation = {});
// Completes the reveal of the show `token`; nothing when another show or hide
// came since or it was completed already. `label` ends the timing span.
void reveal(Program& app, uint64_t token, std::string_view label);
// Completes the pending reveal, if any (the page's "popover_reveal").
void reveal_pending(Program& app);
// The popover lost the focus now.
void note_blur();
// Whether the popover is shown (from a show until its hide completed).
bool shown();

}  // namespace quillet::shell::popover
