#pragma once
// The page commands through which pages open, show, size and pin windows.
#include "commands/dispatcher.h"
#include "shell/program.h"

namespace quillet::shell::window_commands {

// Registers the window commands; they run on the main thread once setup has made the windows.
void register_all(dispatcher::Dispatcher& dispatcher, Program& app);

}  // namespace quillet::shell::window_commands
