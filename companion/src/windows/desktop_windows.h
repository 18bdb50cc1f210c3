#pragma once
// Decisions about the desktop's other windows, free of any window system:
// which window of another program takes the focus when ours give it up, and
// whether one of our windows is hidden under other programs' windows. The
// shell reads the window manager's lists and hands them over here.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace quillet::windows::desktop {

// A rectangle on the screen, in the X server's pixels, top-left origin.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool contains(double px, double py) const;  // edges included
};

// A top-level window as the window manager lists it.
struct DesktopWindow {
  uint64_t id = 0;
  std::optional<int64_t> pid;  // the owning process, when the window names it
  bool ordinary = true;        // an application window, not a dock, desktop, menu or notification
  bool shown = true;           // mapped, and not minimised or hidden
  double alpha = 1;            // the opacity the window asks for
  std::optional<Rect> bounds;
};

// The window that the focus goes to: the front-most shown ordinary window,
// not fully transparent, of another process that still runs. `front_to_back`
// lists the windows in stacking order, front first.
std::optional<uint64_t> focus_target(std::span<const DesktopWindow> front_to_back, int64_t own_pid,
                                     const std::function<bool(int64_t pid)>& running);

// Whether the windows above ours (`above`, in any order) hide it: a grid of
// 7 by 7 points inside `ours`, 2 pixels in from its edges, each lies under a
// shown window of another process that is not fully transparent. Windows
// without a known owner count as another process's.
bool covered(const Rect& ours, std::span<const DesktopWindow> above, int64_t own_pid);

}  // namespace quillet::windows::desktop
