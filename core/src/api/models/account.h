#pragma once
// The signed-in user and the answer of a sign-in.
#include "json/codec.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillet::api::models {

struct User {
  std::string id;
  std::string email;
  std::string name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> language;
  std::optional<std::string> subscription_status;
  std::optional<std::string> subscription_expires_at;  // text, not read as a date-time

  static json::Status read_node(const json::Node& node, User& out);
  static json::Result<User> from_json(std::string_view text) { return json::read_text<User>(text); }
  // All seven keys, the absent ones as null.
  json::Value to_value() const;
};

struct AuthResponse {
  std::string token;
  User user;

  static json::Status read_node(const json::Node& node, AuthResponse& out);
  static json::Result<AuthResponse> from_json(std::string_view text) {
    return json::read_text<AuthResponse>(text);
  }
};

}  // namespace quillet::api::models
