#pragma once
// Gives the dispatcher the work of every command whose owner is part of this
// build. Each subsystem adds its commands here as it is built; the others
// answer "not available yet".
#include "app/app.h"
#include "commands/dispatcher.h"

#include <functional>

namespace quillet::builtin_commands {

// `app` gives the program's holders; commands call it only once setup has
// made them (no page exists before).
void register_all(dispatcher::Dispatcher& dispatcher, std::function<App&()> app);

}  // namespace quillet::builtin_commands
