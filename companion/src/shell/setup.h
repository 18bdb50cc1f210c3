#pragma once
// The setup step: run once on the main thread when the event loop is ready.
// It creates, in a fixed order, everything the program keeps for its life.
#include "shell/program.h"

#include <tl/expected.hpp>

#include <string>

namespace quillet::shell {

// An error stops the program with "Failed to setup app: {}".
tl::expected<void, std::string> setup(Program& app);

// The program was started again: the running instance shows its popover.
void second_instance(Program& app);

}  // namespace quillet::shell
