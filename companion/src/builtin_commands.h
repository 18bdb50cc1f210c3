#pragma once
// Gives the dispatcher the work of every command whose owner is part of this
// build. Each subsystem adds its commands here as it is built; the others
// answer "not available yet".
#include "dispatcher.h"

namespace quillet::builtin_commands {

void register_all(dispatcher::Dispatcher& dispatcher);

}  // namespace quillet::builtin_commands
