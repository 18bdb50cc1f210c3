#pragma once
// Requests to end the program from outside: SIGTERM, SIGINT and SIGHUP (the
// end of the user's session) are all treated as the system asking the
// program to terminate, and answered by the quit sequence.
#include "shell/program.h"

namespace quillet::shell::terminate {

// Installs the signal watches on the main loop; called once by setup.
void install_hook(Program& app);

// The system asks the program to end: lets it end now when the program is
// already on its way out, else answers "later" and starts the quit sequence,
// which lets the request proceed at its end. Main thread.
void request(Program& app);

// The quit sequence (the menu's and tray's quit, and a terminate request):
// runs once; lets the recorder save the recording, then ends the program
// with exit code 0. Main thread.
void quit(Program& app);

}  // namespace quillet::shell::terminate
