/*
 * Handles the pages' local_api command by choosing one of two paths. Writes to the topic or tag
 * catalogue are sent to the server through a client snapshot for the workspace. The library then
 * runs one sync pass and a topic refresh, and library::tell_lists is called with "topics" and
 * "tags". Every other request goes to respond on the workspace's store, and a handled write's
 * effect becomes a changed or removed notice plus a wake of the library. A null result hands the
 * request back to the page, and errors come back as IpcError.
 */
#include "local_api/command.h"

#include "api/client.h"
#include "app/state.h"
#include "base/log.h"
#include "json/node.h"
#include "sync/libraries.h"
#include "local_api/local_api.h"
#include "local_api/routes.h"
#include "sync/loop.h"

#include <chrono>

namespace quillet::local_api {

namespace {

// Log target used only for the sync-pass failure below; the timing line uses kTarget.
constexpr const char* kLibraryTarget = "quillet_companion_lib::library";

// Absent, "" and "personal" all map to nullopt, so they share one library key; any other name,
// e.g. "team-a", is kept as its own key.
std::optional<std::string> library_workspace(const std::optional<std::string>& workspace) {
  if (!workspace || workspace->empty() || *workspace == "personal") return std::nullopt;
  return workspace;
}

// Used for log text only: nullopt prints as "personal".
std::string workspace_name(const std::optional<std::string>& workspace) { return workspace.value_or("personal"); }

// A catalogue write: the server first, then one sync pass and the lists.
asio::awaitable<CommandResult> server_road(App& app, const std::optional<std::string>& workspace,
                                           const CommandArgs& args, const json::Value& body) {
  // A path that fails forwardable is never sent by the companion; null hands it back to the page.
  if (!forwardable(args.method, args.path)) co_return std::nullopt;
  api::ApiClient client = app.state.client().snapshot_in(workspace);
  // A JSON null body is sent as no body at all, not as the text null.
  std::optional<json::Value> sent = body.is_null() ? std::nullopt : std::optional<json::Value>(body);
  auto answer = co_await api::send_json(client, args.method, args.path, std::nullopt, std::move(sent));
  if (!answer) {
    const api::ApiError& error = answer.error();
    // NotFound becomes 404. Any other 4xx from the server keeps its status and text, e.g. 409
    // stays 409. 5xx and transport failures fall through to null, so the page asks the server
    // itself.
    if (error.kind == api::ApiError::Kind::NotFound) co_return refused(404, "not found");
    if (error.kind == api::ApiError::Kind::Server && error.status >= 400 && error.status <= 499) {
      co_return refused(error.status, error.text);
    }
    co_return std::nullopt;
  }
  // Sync and refresh run only when the library opens. A failed pass is only logged and the refresh
  // result is discarded, so neither changes the 200 reply.
  if (auto store = library::of(app, workspace)) {
    auto pass = co_await library::sync_pass(app, workspace, *store);
    if (!pass) QLOG_DEBUG(kLibraryTarget, "sync {}: {}", workspace_name(workspace), pass.error().display());
    (void)co_await library::refresh_topics(app, workspace, *store);
  }
  // Called outside the if, so the lists are told even when the library store cannot be opened.
  library::tell_lists(app, workspace, {"topics", "tags"});
  co_return LocalReply{200, std::move(*answer)};
}

// Everything else: the local library answers, or the page asks the server.
CommandResult local_road(App& app, const std::optional<std::string>& workspace, const CommandArgs& args,
                         const json::Value& body, bool offline) {
  // A library that cannot be opened fails the command; it does not fall back to the server.
  auto store = library::of(app, workspace);
  if (!store) return tl::unexpected(store.error());
  const auto started = std::chrono::steady_clock::now();
  auto outcome = respond(**store, args.method, args.path, body, offline);
  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
  // A poisoned store lock becomes an internal IPC error carrying the lock's name.
  if (!outcome) return tl::unexpected(error::IpcError::internal(outcome.error().name));
  const Handled& handled = *outcome;
  QLOG_DEBUG(kTarget, "{} {}: {} in {:.3f} ms", args.method, args.path,
             handled ? std::to_string(handled->first.status) : std::string("the server's"), elapsed.count());
  if (!handled) return std::nullopt;
  const LocalEffect& effect = handled->second;
  // Changed passes the stored note and Removed passes the id; both wake the library so the local
  // write gets synced. None does neither.
  if (effect.kind == LocalEffect::Kind::Changed) {
    library::tell_changed(app, workspace, *effect.note);
    library::wake(app);
  } else if (effect.kind == LocalEffect::Kind::Removed) {
    library::tell_removed(app, workspace, effect.removed_id);
    library::wake(app);
  }
  return handled->first;
}

}  // namespace

bool forwardable(std::string_view method, std::string_view path) {
  if (method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE") return false;
  if (!path.starts_with("/api/")) return false;
  // These are substring tests, so a name such as "/api/tags/a..b" is refused as well as real dot
  // segments.
  if (path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos) return false;
  for (unsigned char c : path) {
    // Bytes are read unsigned, so every byte from 0x80 up, and 0x7F itself, fails the c >= 0x7F
    // test.
    if (c == '\\' || c == '#' || c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

asio::awaitable<CommandResult> command(App& app, CommandArgs args) {
  const std::optional<std::string> workspace = library_workspace(args.workspace);
  json::Value body;
  // Absent or empty body text leaves body as JSON null. Text that fails to parse fails the whole
  // command before either path runs.
  if (args.body && !args.body->empty()) {
    auto parsed = json::parse_value(*args.body);
    if (!parsed) co_return tl::unexpected(error::IpcError::from_json(parsed.error()));
    body = std::move(*parsed);
  }
  const bool offline = args.offline.value_or(false);
  if (catalog_write(args.method, args.path)) {
    // Offline, a catalogue write is never attempted locally; null leaves it to the page.
    if (offline) co_return std::nullopt;
    co_return co_await server_road(app, workspace, args, body);
  }
  // local_road is synchronous, so this branch completes without suspending the coroutine.
  co_return local_road(app, workspace, args, body, offline);
}

}  // namespace quillet::local_api
