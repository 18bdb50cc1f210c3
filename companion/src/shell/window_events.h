#pragma once
// The handler of every window's events: keeps the program's bookkeeping of
// windows in step with what happens to them.
#include "shell/program.h"
#include "shell/windows.h"

namespace quillet::shell::window_events {

// Returns false to prevent a requested close.
bool handle(Program& app, const std::string& label, WindowEvent event);

}  // namespace quillet::shell::window_events
