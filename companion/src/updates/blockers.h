#pragma once
// What holds an automatic update install back: the user recording, starting
// a recording or waiting for a recent meeting's upload, a call, a window on
// screen, or input in the last two minutes.
#include "app/app.h"
#include "runtime/runtime.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quillet::updates {

inline constexpr auto kIdleNeeded = std::chrono::seconds(120);

struct Blockers {
  std::chrono::milliseconds idle{0};   // since the user's last input
  std::optional<std::string> reason;   // "recording", "starting" or "upload"
  bool in_call = false;
  bool window_shown = false;           // the popover or any other window
};

// What the blockers ask of the desktop; the shell answers at start-up.
struct DesktopState {
  std::function<bool()> in_call;
  std::function<bool()> any_window_shown;  // asked only while the popover is hidden
  std::function<std::chrono::milliseconds()> input_idle;
};

// The first of "recording", "starting", "upload", "call", "window", "input"
// that holds; none when nothing does.
std::optional<std::string> hold_reason(const Blockers& blockers);

runtime::Task<Blockers> blockers(App& app, const DesktopState& desktop);

}  // namespace quillet::updates
