/*
 * Reads and writes the account records. read_node maps a JSON object's keys onto User or
 * AuthResponse; only id, email, token and user are required. to_value writes a User back with its
 * optional fields as explicit nulls.
 */
#include "api/models/account.h"

namespace quillet::api::models {

using json::field;
using json::required;

json::Status User::read_node(const json::Node& node, User& out) {
  // name is optional on read, so a User read without it keeps an empty name, yet to_value still
  // writes that name as text.
  return json::read_fields(node, json::StructShape{"User"}, required("id", out.id),
                           required("email", out.email), field("name", out.name),
                           field("avatarUrl", out.avatar_url), field("language", out.language),
                           field("subscriptionStatus", out.subscription_status),
                           field("subscriptionExpiresAt", out.subscription_expires_at));
}

json::Value User::to_value() const {
  auto text_or_null = [](const std::optional<std::string>& v) {
    return v ? json::Value(*v) : json::Value(nullptr);
  };
  json::Value out = json::Value::object();
  out["id"] = id;
  out["email"] = email;
  out["name"] = name;
  out["avatarUrl"] = text_or_null(avatar_url);
  out["language"] = text_or_null(language);
  out["subscriptionStatus"] = text_or_null(subscription_status);
  out["subscriptionExpiresAt"] = text_or_null(subscription_expires_at);
  return out;
}

json::Status AuthResponse::read_node(const json::Node& node, AuthResponse& out) {
  return json::read_fields(node, json::StructShape{"AuthResponse"}, required("token", out.token),
                           required("user", out.user));
}

}  // namespace quillet::api::models
