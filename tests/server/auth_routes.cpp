// Sign-in with a code sent by e-mail (here: written to the server's log), and
// the signed-in user's profile.
#include "server.h"

#include <fmt/format.h>

#include <chrono>

namespace quillet::test_server {
namespace {

constexpr auto kCodeLifetime = std::chrono::minutes(10);

Json user_json(const User& u) { return Json{{"id", u.id}, {"email", u.email}, {"name", u.email.substr(0, u.email.find('@'))}}; }

std::string random_code() {
  std::string hex = random_hex(8);
  return fmt::format("{:06d}", std::stoul(hex, nullptr, 16) % 1000000);
}

std::string base64url(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
  }
  if (std::size_t rest = bytes.size() - i) {
    unsigned n = (unsigned char)bytes[i] << 16 | (rest == 2 ? (unsigned char)bytes[i + 1] << 8 : 0);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2) out += alphabet[(n >> 6) & 63];
  }
  return out;
}

// A token shaped like the real server's: header, claims and signature, each
// in unpadded base64url, the user id in "sub". The server knows its tokens by
// heart, so the signature is random bytes and is never checked.
std::string make_token(const User& user) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  Json claims = {{"sub", user.id}, {"email", user.email}, {"iat", now.count()}, {"jti", random_hex(16)}};
  std::string signature;
  std::string hex = random_hex(64);
  for (std::size_t i = 0; i < hex.size(); i += 2) signature += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return base64url(header.dump()) + "." + base64url(claims.dump()) + "." + base64url(signature);
}

}  // namespace

void install_auth_routes(httplib::Server& http, State& state) {
  http.Post("/api/auth/otp/request", [&state](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    if (!body->is_object() || !(*body)["email"].is_string() ||
        (*body)["email"].get<std::string>().find('@') == std::string::npos) {
      return reply_error(res, 400, "a valid e-mail address is required");
    }
    std::string email = (*body)["email"];
    std::string code = random_code();
    {
      std::lock_guard lock(state.mutex);
      state.codes[email] = PendingCode{code, std::chrono::steady_clock::now() + kCodeLifetime};
    }
    if (state.log) state.log(fmt::format("sign-in code for {}: {}", email, code));
    reply_json(res, 200, Json::object());
  });

  http.Post("/api/auth/otp/verify", [&state](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    if (!body->is_object() || !(*body)["email"].is_string() || !(*body)["code"].is_string()) {
      return reply_error(res, 400, "e-mail address and code are required");
    }
    std::string email = (*body)["email"];
    std::string code = (*body)["code"];
    std::lock_guard lock(state.mutex);
    auto pending = state.codes.find(email);
    if (pending == state.codes.end() || pending->second.code != code ||
        pending->second.expires < std::chrono::steady_clock::now()) {
      return reply_error(res, 400, "invalid code");
    }
    state.codes.erase(pending);  // a code signs in once
    auto [it, fresh] = state.users_by_email.try_emplace(email, User{random_hex(24), email});
    std::string token = state.settings.opaque_tokens ? random_hex(64) : make_token(it->second);
    state.tokens[token] = email;
    reply_json(res, 200, Json{{"user", user_json(it->second)}, {"token", token}});
  });

  http.Get("/api/profile", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    reply_json(res, 200, user_json(*user));
  });
}

}  // namespace quillet::test_server
