#pragma once
// The monitors as GDK describes them, in the physical pixels of the monitor
// geometry routines. Main thread.
#include "windows/monitors.h"

#include <optional>
#include <vector>

namespace quillet::shell::screen {

// Every monitor of the default display, in GDK's order.
std::vector<Monitor> monitors();
// The primary monitor; none without a display or a primary monitor.
std::optional<Monitor> primary();

}  // namespace quillet::shell::screen
