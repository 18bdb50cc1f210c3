#pragma once
// The product's other desktop program. While it runs, this program leaves
// call prompts and meeting reminders to it.

namespace quillet::peer {

// The session bus name that the other desktop program owns while it runs.
inline constexpr const char* kDesktopBusName = "app.quillet.desktop";

// True when the name has an owner on the session bus; false when there is no
// session bus or it does not answer. The first call asks the bus (at most
// 2 s) and subscribes to the name's owner changes; later calls read the
// answer kept up to date by those signals, so that asking often, as the call
// watch does, costs no bus traffic. Safe from any thread.
bool desktop_running();

}  // namespace quillet::peer
