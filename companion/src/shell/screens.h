#pragma once
// A window's place among the desktop's monitors as GDK reports them (the
// monitors themselves: `shell/screen.h`), for the pure placement rules of
// `windows/placement.h`. Main thread.
#include "windows/monitors.h"
#include "windows/placement.h"

#include <gtk/gtk.h>

#include <optional>
#include <vector>

namespace quillet::shell::screens {

// The primary monitor's place in `screen::monitors()`, when the desktop names one.
std::optional<std::size_t> main_index();
// The pointer's position in logical points.
std::optional<quillet::windows::Point> pointer();
// The work area of the monitor that holds most of the window (logical points).
std::optional<Area> work_area_of(GtkWindow* window);
// What the window manager's frame adds around the window; nothing known
// before the window is first mapped.
quillet::windows::Chrome chrome_of(GtkWindow* window);
// The height of the window's menu bar above its page (0 without one).
int menubar_height(GtkWindow* window);
// The window's outer frame: its position and its inner size with the frame around it.
quillet::windows::Rect outer_of(GtkWindow* window);

// Sets the window's inner size, moved and shrunk as needed so that the whole
// window stays inside its monitor's work area; never below `min_width` x
// `min_height`.
void fit_inside(GtkWindow* window, int width, int height, int min_width, int min_height);
// Once the window is mapped (its frame then known), moves and shrinks it
// into its work area if it sticks out.
void keep_whole_when_mapped(GtkWindow* window);

}  // namespace quillet::shell::screens
