/*
 * Runs the session's life: restoring a token from the keychain at start, installing or dropping a
 * session, and refreshing the user's profile. set_session is where the token reaches the client
 * and the state and where the shell, workspace and libraries are told; sign_out and
 * session_expired clear the keychain and then go through it. restore and refresh_profile run
 * detached on the app's executor.
 */
#include "app/session.h"

#include "base/log.h"
#include "app/keychain.h"
#include "sync/libraries.h"
#include "runtime/coroutine_warnings.h"
#include "runtime/runtime.h"
#include "app/shell_hooks.h"
#include "app/timing.h"
#include "app/workspace.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <cstdlib>

namespace quillet::session {
namespace {

constexpr std::string_view kTarget = "quillet_companion_lib::session";

// Accepts both base64 alphabets, standard and URL-safe, mapping '+' or '-' to 62 and '/' or '_' to
// 63; any other character gives -1.
int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

void spawn_detached(App& app, asio::awaitable<void> task) {
  asio::co_spawn(app.executor, std::move(task), asio::detached);
}

}  // namespace

std::string web_url(std::string_view base_url) {
  // The web application's address reaches the pages' security policy and the
  // browser: it is held to the same rule as the server's.
  if (auto web = api::address_from_environment("QUILLET_WEB_URL")) return *web;
  // Without a valid QUILLET_WEB_URL the web application is the server's base URL plus "/app", e.g.
  // "X" gives "X/app".
  return std::string(base_url) + "/app";
}

std::optional<std::string> token_user_id(std::string_view token) {
  auto dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(dot + 1);
  payload = payload.substr(0, payload.find('.'));
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : payload) {
    if (c == '=') break;
    int digit = base64_digit(c);
    if (digit < 0) return std::nullopt;
    // Digits add six bits each; whenever eight or more are held, the top eight make a byte. Four
    // digits give 24 bits and three bytes; three digits give two bytes, and their two leftover
    // bits are dropped.
    buffer = (buffer << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // Parsed with exceptions off, so text that does not yield an object ends in absent at the check
  // below.
  json::Value claims = json::Value::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!claims.is_object()) return std::nullopt;
  auto sub = claims.find("sub");
  if (sub == claims.end() || !sub->is_string()) return std::nullopt;
  return sub->get<std::string>();
}

void set_session(App& app, std::optional<state::Session> session) {
  bool present = session.has_value();
  // Read before the session is replaced, so a change of account can be seen afterwards; with no
  // owner before, nothing counts as gone.
  const auto owner_before = app.state.owner();
  app.state.client().set_token(present ? std::optional<std::string>(session->token) : std::nullopt);
  app.state.replace_session(std::move(session));
  // The windows of an account that is gone must not stay readable and
  // editable.
  const bool account_gone = owner_before && app.state.owner() != owner_before;
  workspace::restore(app);
  app.shell.reset_meeting_open();
  app.shell.reload_shortcuts();
  app.shell.emit_all("session-changed", session_json(app));
  app.shell.refresh_tray();
  app.shell.reset_window_pool();
  app.shell.forget_calendar();
  app.shell.wake_call_watch();
  if (account_gone) app.shell.close_account_windows();
  app.shell.forget_closed_windows();
  library::wake(app);
  // Only a new session fetches the profile; the fetch runs detached and may end after later
  // session changes.
  if (present) spawn_detached(app, refresh_profile(app));
}

json::Value session_json(const App& app) {
  auto session = app.state.session();
  auto owner = app.state.owner();
  auto workspace = app.state.client().workspace();
  json::Value out = json::Value::object();
  out["baseUrl"] = app.state.base_url();
  out["webUrl"] = web_url(app.state.base_url());
  out["token"] = session ? json::Value(session->token) : json::Value(nullptr);
  out["user"] = session && session->user ? session->user->to_value() : json::Value(nullptr);
  out["userId"] = owner ? json::Value(*owner) : json::Value(nullptr);
  out["workspace"] = workspace ? json::Value(*workspace) : json::Value(nullptr);
  return out;
}

void session_expired(App& app, std::optional<std::string> token) {
  auto held = app.state.session();
  if (!held) return;
  // A given token that is no longer the held one belongs to an older session, which leaves the
  // current one alone; with no token given, any held session expires.
  if (token && *token != held->token) return;
  app.keychain.clear(app.state.base_url());
  set_session(app, std::nullopt);
}

void sign_out(App& app) {
  app.keychain.clear(app.state.base_url());
  set_session(app, std::nullopt);
}

asio::awaitable<void> restore(App& app) {
  std::string base = app.state.base_url();
  // (The keychain reports its failures as an absent token; it does not throw.
  // The job captures by reference only: g++ 12 mishandles a lambda with
  // by-value captures of class type declared inside a coroutine.)
  std::optional<std::string> token =
      co_await runtime::spawn_blocking(app.blocking, [&app, &base] { return app.keychain.load(base); });
  // The user stays unknown until the profile arrives; the id comes from the token's claims alone,
  // absent when they cannot be read.
  if (token) set_session(app, state::Session{*token, std::nullopt, token_user_id(*token)});
  app.state.mark_restored();
  timing::launch("session restored");
}

void spawn_restore(App& app) { spawn_detached(app, restore(app)); }

asio::awaitable<void> refresh_profile(App& app) {
  auto session = app.state.session();
  if (!session) co_return;
  std::string token = session->token;
  auto answer = co_await app.state.client().request("GET", "/api/profile").send();
  // Starts as a transport error; each branch below replaces it with the first failure or the
  // decoded user.
  api::ApiResult<api::models::User> user = tl::unexpected(api::ApiError::transport(""));
  if (!answer) {
    user = tl::unexpected(answer.error());
  } else {
    auto checked = co_await api::check_response(std::move(*answer));
    if (!checked) {
      user = tl::unexpected(checked.error());
    } else {
      user = co_await api::decode_body<api::models::User>(std::move(*checked));
    }
  }
  if (user) {
    // The profile's id when a user was already loaded, otherwise the id read from the token.
    std::optional<std::string> owner_before = session->user ? session->user->id : session->user_id;
    std::string owner_now = user->id;
    // A sign-out or another sign-in while the request ran wins over this answer.
    if (app.state.set_user_if_current(token, std::move(*user))) {
      app.shell.emit_all("session-changed", session_json(app));
      // An owner learnt only now (the token named none, or another) gets its
      // workspace, shortcuts and libraries at once.
      if (owner_before != owner_now) {
        workspace::restore(app);
        app.shell.reload_shortcuts();
        library::wake(app);
      }
    }
    co_return;
  }
  // Only Unauthorized ends the session, and only when the held token is still the one that asked;
  // any other failure is just logged.
  if (user.error().kind == api::ApiError::Kind::Unauthorized) {
    session_expired(app, token);
    co_return;
  }
  QLOG_INFO(kTarget, "profile: {}", user.error().display());
}

}  // namespace quillet::session
