#pragma once
// The start of quillet-companion: the timing mark "start", the log sink, the
// async runtime, single instance, the web context with the program's
// schemes, the application, and the event loop on the main thread.
namespace quillet::shell {

// Returns the process's exit code: the event loop's, 0 for a second launch.
int run();

}  // namespace quillet::shell
