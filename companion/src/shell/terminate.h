#pragma once
// Requests to end the program from outside: SIGTERM, SIGINT and SIGHUP (the
// end of the user's session) are all treated as the system asking the
// program to terminate, and answered by the quit sequence.
#include "shell/program.h"

namespace quillet::shell::terminate {

// Installs the signal watches on the main loop; called once by setup.
void install_hook(Program& app);

// The system asks the program to end: lets it end now when the quit sequence
// has already begun, else starts the quit sequence. Main thread.
void request(Program& app);

// The quit sequence (the menu's and tray's quit, and a terminate request):
// marks termination as allowed and ends the program with exit code 0.
void quit(Program& app);

}  // namespace quillet::shell::terminate
