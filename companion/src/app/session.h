#pragma once
// Installing and clearing the session, with everything that follows a change;
// its JSON form for the pages; the restore from the keychain at start-up; the
// profile refresh; sign-out and the handling of an expired token.
#include "app/app.h"
#include "app/state.h"
#include "json/value.h"

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quillet::session {

// Installs the session (absent signs out): token onto the API client, the
// saved workspace restored, the shell told, the sync loop woken, and for a
// session the profile refresh started (not awaited).
void set_session(App& app, std::optional<state::Session> session);

// {"baseUrl", "webUrl", "token", "user", "userId", "workspace"}.
json::Value session_json(const App& app);

// A request saw the token rejected: signs out when `token` is absent or is
// the held one; a token of an earlier session changes nothing.
void session_expired(App& app, std::optional<std::string> token);
// Removes the keychain entry and signs out, whatever the server thinks.
void sign_out(App& app);

// Reads the token from the keychain (on the blocking pool), installs it, and
// always marks the restore finished.
asio::awaitable<void> restore(App& app);
void spawn_restore(App& app);

// Fetches the user of the current session and keeps it when the session is
// still the same; an unauthorized answer expires that session.
asio::awaitable<void> refresh_profile(App& app);

// The owner id carried by a token: the "sub" text of its payload (the part
// after the first "."), read as Base64 of either alphabet. Absent otherwise.
std::optional<std::string> token_user_id(std::string_view token);

// The web application's address: QUILLET_WEB_URL trimmed and without trailing
// "/" when it is https (or plain http on a loopback host), else the base URL
// followed by "/app".
std::string web_url(std::string_view base_url);

}  // namespace quillet::session
