/*
 * Carries out the e-mail one-time-code sign-in and installs the session the server returns. Both
 * requests go through post_without_session, so no held token reaches the auth endpoints. Verify
 * stores the token in the keychain, then calls session::set_session. system_time_zone supplies the
 * zone that the code request carries, and get_session answers only once the start-up restore has
 * finished.
 */
#include "app/sign_in.h"

#include "api/body_text.h"
#include "app/state.h"
#include "app/keychain.h"
#include "app/session.h"
#include "app/shell_hooks.h"
#include "app/words.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace quillet::sign_in {
namespace {

using error::IpcError;

json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// The sign-in calls carry the client's default headers and time-outs but
// never the session's token or workspace.
asio::awaitable<api::ApiResult<http::Response>> post_without_session(const App& app, std::string_view path,
                                                                    const json::Value& body) {
  // A transport failure is returned as it is; otherwise check_response decides whether the status
  // counts as an error.
  auto answer = co_await app.state.client().request_without_session("POST", path).json_body(body.dump()).send();
  if (!answer) co_return tl::unexpected(answer.error());
  co_return co_await api::check_response(std::move(*answer));
}

// Rejects empty names, absolute paths and any "..", so only relative zone names such as
// "Europe/Paris" pass.
bool plausible_zone(std::string_view name) {
  return !name.empty() && name.front() != '/' && name.find("..") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> system_time_zone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name = tz;
    // TZ=":Europe/Paris" becomes "Europe/Paris". TZ="/usr/share/zoneinfo/Asia/Tokyo" is cut after
    // "zoneinfo/" (9 characters) to "Asia/Tokyo". A TZ that still fails the check falls through to
    // /etc/localtime.
    if (name.front() == ':') name.remove_prefix(1);
    if (auto at = name.find("zoneinfo/"); at != std::string_view::npos) name.remove_prefix(at + 9);
    if (plausible_zone(name)) return std::string(name);
  }
  char target[4096];
  // readlink adds no terminator, so n bounds the view. A missing file or one that is not a
  // symbolic link gives n < 0, and /etc/timezone is tried next.
  ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
  if (n > 0) {
    std::string_view link(target, static_cast<std::size_t>(n));
    if (auto at = link.find("zoneinfo/"); at != std::string_view::npos && plausible_zone(link.substr(at + 9))) {
      return std::string(link.substr(at + 9));
    }
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line)) {
    std::string_view name = api::trim_white(line);
    if (plausible_zone(name)) return std::string(name);
  }
  return std::nullopt;
}

asio::awaitable<CommandResult> auth_request_otp(App& app, std::string email, std::optional<std::string> language) {
  // The time zone is sent as null when none is found.
  json::Value body = {{"email", std::string(api::trim_white(email))},
                      {"language", text_or_null(language)},
                      {"timeZone", text_or_null(system_time_zone())}};
  auto answer = co_await post_without_session(app, "/api/auth/otp/request", body);
  if (!answer) co_return tl::unexpected(IpcError::from_api(answer.error()));
  co_return json::Value(nullptr);
}

asio::awaitable<CommandResult> auth_verify_otp(App& app, std::string email, std::string code,
                                               std::optional<std::string> language) {
  json::Value body = {{"email", std::string(api::trim_white(email))},
                      {"code", std::string(api::trim_white(code))},
                      {"language", text_or_null(language)}};
  auto answer = co_await post_without_session(app, "/api/auth/otp/verify", body);
  if (!answer) co_return tl::unexpected(IpcError::from_api(answer.error()));
  auto auth = co_await api::decode_body<api::models::AuthResponse>(std::move(*answer));
  if (!auth) co_return tl::unexpected(IpcError::from_api(auth.error()));
  // A failed keychain store does not fail the sign-in; the session is still installed.
  if (!app.keychain.store(app.state.base_url(), auth->token)) {
    // Signed in for this run only: say so now rather than at the next start.
    app.shell.show_notice("sign-in-not-kept", std::string(words::current(app.state).sign_in_not_kept));
  }
  // The id is copied before auth->user is moved into the Session.
  std::string user_id = auth->user.id;
  session::set_session(app, state::Session{auth->token, std::move(auth->user), std::move(user_id)});
  co_return json::Value(nullptr);
}

asio::awaitable<CommandResult> get_session(App& app) {
  // Without this wait, a page asking early would see no session while the keychain token is still
  // being read.
  co_await app.state.session_changed();
  co_return session::session_json(app);
}

}  // namespace quillet::sign_in
