#pragma once
// Remote control of the program's web views by a WebDriver (WebKitWebDriver),
// for end-to-end tests. Off unless QUILLET_AUTOMATION is exactly "1".
#include "shell/program.h"

namespace quillet::shell::automation {

bool requested();

// Allows automation on the program's web context and answers the driver's
// sessions with the popover's view. Call before any web view exists.
void enable(Program& app);

}  // namespace quillet::shell::automation
