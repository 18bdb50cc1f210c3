#include "builtin_commands.h"

#include "timing.h"

namespace quillet::builtin_commands {

void register_all(dispatcher::Dispatcher& dispatcher) {
  using dispatcher::CallContext;
  using dispatcher::Result;
  using arguments::Arguments;

  dispatcher.set_sync("timing_enabled",
                      [](const CallContext&, const Arguments&) -> Result { return json::Value(timing::enabled()); });
  dispatcher.set_sync("render_probe", [](const CallContext& call, const Arguments& args) -> Result {
    timing::render(call.window, args.text("report"));
    return json::Value(nullptr);
  });
}

}  // namespace quillet::builtin_commands
