#pragma once
// The pages' sign-in: ask the server to e-mail a one-time code, exchange the
// code for a session token (kept in the keychain), and tell a page the
// session once the start-up restore has finished.
#include "app/app.h"
#include "commands/error.h"
#include "json/value.h"

#include <asio/awaitable.hpp>

#include <optional>
#include <string>

namespace quillet::sign_in {

using CommandResult = tl::expected<json::Value, error::IpcError>;

asio::awaitable<CommandResult> auth_request_otp(App& app, std::string email, std::optional<std::string> language);
asio::awaitable<CommandResult> auth_verify_otp(App& app, std::string email, std::string code,
                                               std::optional<std::string> language);
asio::awaitable<CommandResult> get_session(App& app);

// The IANA name of the system's time zone (TZ, else the target of
// /etc/localtime, else /etc/timezone), or absent.
std::optional<std::string> system_time_zone();

}  // namespace quillet::sign_in
