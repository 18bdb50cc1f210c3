/*
 * Decides, from window lists the caller supplies, which other process's window should take the
 * focus and whether our window lies beneath other processes' windows. focus_target stops at the
 * first window in front-to-back order that passes its checks. covered first collects the
 * qualifying rectangles above ours and then tests sample points against them.
 */
#include "windows/desktop_windows.h"

#include <vector>

namespace quillet::windows::desktop {
namespace {

constexpr int kGrid = 7;
constexpr double kInset = 2;

bool of_another_process(const DesktopWindow& window, int64_t own_pid) {
  return !window.pid || *window.pid != own_pid;
}

}  // namespace

bool Rect::contains(double px, double py) const {
  return px >= x && px <= x + width && py >= y && py <= y + height;
}

std::optional<uint64_t> focus_target(std::span<const DesktopWindow> front_to_back, int64_t own_pid,
                                     const std::function<bool(int64_t pid)>& running) {
  for (const auto& window : front_to_back) {
    // Unlike covered, a window with no known pid is skipped here, because running needs a pid to
    // ask about.
    if (!window.pid || *window.pid == own_pid) continue;
    if (!window.ordinary || !window.shown || !(window.alpha > 0)) continue;
    if (running(*window.pid)) return window.id;
  }
  return std::nullopt;
}

bool covered(const Rect& ours, std::span<const DesktopWindow> above, int64_t own_pid) {
  std::vector<Rect> cover;
  for (const auto& window : above)
    if (of_another_process(window, own_pid) && window.shown && window.alpha > 0 && window.bounds)
      cover.push_back(*window.bounds);
  // With nothing collected above it, our window counts as uncovered and no points are tested.
  if (cover.empty()) return false;
  for (int j = 0; j < kGrid; ++j) {
    for (int k = 0; k < kGrid; ++k) {
      // Example: ours at x 0 with width 100 gives px 2, 18, 34, 50, 66, 82 and 98 across the seven
      // columns.
      const double px = ours.x + kInset + (ours.width - 2 * kInset) * j / (kGrid - 1);
      const double py = ours.y + kInset + (ours.height - 2 * kInset) * k / (kGrid - 1);
      bool under = false;
      for (const auto& rect : cover) under = under || rect.contains(px, py);
      if (!under) return false;
    }
  }
  return true;
}

}  // namespace quillet::windows::desktop
