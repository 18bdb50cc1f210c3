#pragma once
// The program's one web context: the app and media schemes, where pages keep
// their storage, and remote control by a WebDriver only when asked for.
#include "shell/program.h"

namespace quillet::shell::web_context {

// Builds the context for `app` (its server and web addresses must be set);
// call before any web view exists.
WebKitWebContext* build(Program& app);

}  // namespace quillet::shell::web_context
