#pragma once
// The setup step: run once on the main thread when the event loop is ready.
// It creates, in a fixed order, everything the program keeps for its life.
#include "shell/program.h"

#include <tl/expected.hpp>

#include <string>

namespace quillet::shell {

// An error stops the program with "Failed to setup app: {}".
tl::expected<void, std::string> setup(Program& app);

// A second launch asked the program to show itself; `startup_id` is the
// launch's startup notification id, empty when it had none.
void second_instance(Program& app, const std::string& startup_id);

}  // namespace quillet::shell
