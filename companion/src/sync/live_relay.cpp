/*
 * Keeps one server event stream open for the current workspace. When the workspace moves, it drops
 * the stream, tells the shell and every window to reload, wakes the sync loop and starts a new
 * stream.
 */
#include "sync/live_relay.h"

#include "app/state.h"
#include "sync/libraries.h"
#include "runtime/coroutine_warnings.h"
#include "app/shell_hooks.h"

#include <asio/experimental/awaitable_operators.hpp>

namespace quillet::live {

bool ProgramStreamHost::signed_in() { return app_.state.signed_in(); }
void ProgramStreamHost::wake_sync() { library::wake(app_); }
void ProgramStreamHost::note_changed(std::optional<std::string> note_id) { app_.shell.note_changed(std::move(note_id)); }

asio::awaitable<void> relay(App& app, events::StreamTimings timings) {
  using namespace asio::experimental::awaitable_operators;
  ProgramStreamHost host(app);
  for (;;) {
    // A fresh client snapshot is taken on each turn, so every new stream carries the workspace
    // that is current at that moment.
    api::ApiClient client = app.state.client().snapshot_in(app.state.client().workspace());
    auto first = co_await (events::stream(std::move(client), host, timings) || app.state.workspace_moved().wait());
    // Index 0 means the stream itself finished, and that ends the relay.
    if (first.index() == 0) co_return;
    app.shell.note_changed(std::nullopt);
    library::wake(app);
    app.shell.emit_all("note-change", json::Value{{"kind", "resync"}});
  }
}

}  // namespace quillet::live
