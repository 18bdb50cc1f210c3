#pragma once
// The product's other desktop program. While it runs, this program leaves
// call prompts and meeting reminders to it.

namespace quillet::peer {

// The session bus name that the other desktop program owns while it runs.
inline constexpr const char* kDesktopBusName = "app.quillet.desktop";

// True when the name has an owner on the session bus. Blocks for one bus call
// (at most 2 s); false when there is no session bus or it does not answer.
bool desktop_running();

}  // namespace quillet::peer
