#pragma once
// The part of the program that the window tests need, in the test's own
// process: GTK on this thread, the page schemes, the window commands, the
// spare pool and the event sink, with the popover's page loaded. No server
// listens at its API address.
#include "shell/program.h"

#include <string>

namespace quillet::e2e {

inline constexpr char kNoServer[] = "http://127.0.0.2:9";

// Builds it with its data under `data_dir`; nullptr when GTK cannot start or
// the popover's page does not load. The program lives for the process.
shell::Program* window_program(const std::string& data_dir);

// Whether the window `label` exists and its page finished loading (waits up to 30 s).
bool page_loaded(shell::Program& app, const std::string& label);

}  // namespace quillet::e2e
