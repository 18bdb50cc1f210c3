#pragma once
// The pages' calendar commands: the snapshot, hiding a calendar,
// disconnecting, and the meeting note of an event.
#include "app/app.h"
#include "commands/dispatcher.h"

#include <functional>

namespace quillet::calendar {

void register_commands(dispatcher::Dispatcher& dispatcher, std::function<App&()> app);

}  // namespace quillet::calendar
