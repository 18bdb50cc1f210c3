#include "shell/shell_commands.h"

#include "runtime/channel.h"
#include "runtime/time.h"
#include "shell/link_probe.h"
#include "shell/main_thread.h"
#include "shell/popover.h"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>

namespace quillet::shell::shell_commands {
namespace {

using arguments::Arguments;
using dispatcher::CallContext;
using dispatcher::Result;

constexpr auto kProbeWait = std::chrono::milliseconds(500);

runtime::Task<Result> pasteboard_has_link(CallContext, Arguments) {
  auto executor = co_await asio::this_coro::executor;
  auto answer = std::make_shared<runtime::Channel<bool>>(executor, 1);
  main_thread::post([answer] {
    // A reply after the command stopped waiting finds nobody and is dropped.
    link_probe::probe([answer](bool link) { answer->try_send(asio::error_code{}, link); });
  });
  std::optional<bool> link = co_await runtime::with_timeout(kProbeWait, answer->async_receive(asio::use_awaitable));
  co_return link.value_or(false);
}

}  // namespace

void register_all(Program& app) {
  app.dispatcher->set_sync("popover_reveal", [&app](const CallContext&, const Arguments&) -> Result {
    popover::reveal_pending(app);
    return json::Value(nullptr);
  });
  app.dispatcher->set_sync("popover_hide", [&app](const CallContext&, const Arguments&) -> Result {
    if (auto hidden = popover::hide(app); !hidden) return tl::unexpected(error::IpcError::internal(hidden.error()));
    return json::Value(nullptr);
  });
  app.dispatcher->set_async("pasteboard_has_link", pasteboard_has_link);
}

}  // namespace quillet::shell::shell_commands
