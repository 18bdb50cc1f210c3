#pragma once
// The program's own way out. Every quit (the tray's and the menu's item, and
// a terminate request from the system) takes the same road: the recording is
// stopped and saved before the process ends, so quitting loses no meeting.
#include "app/app.h"
#include "runtime/runtime.h"

namespace quillet::quit {

// Starts a quit: false when one has already started (a quit runs once per
// process). Marks the program as exiting.
bool begin();
// The program is on its way out on its own account; a terminate request is
// then answered at once. Never cleared.
bool exiting();
void set_exiting();
// The system asked the program to terminate and was told to wait for the
// quit sequence, which answers it at its end.
void set_terminate_pending();
bool terminate_pending();

// What must be done before the process ends: the recording is stopped and
// saved (a failure is logged and the quit goes on), and the ended meeting's
// note is given its last mark; a downloaded update is installed.
runtime::Task<void> finish_work(App& app);

}  // namespace quillet::quit
