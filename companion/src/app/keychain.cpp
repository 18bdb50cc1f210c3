/*
 * Keeps one session token per server in the Secret Service through libsecret's blocking password
 * calls. Load, store and clear all pass the same two attributes, service kService and account from
 * account_for, so they address the same item. Each GLib error becomes a logged warning through
 * take_message, which also frees it.
 */
#include "app/keychain.h"

#include "base/log.h"

#include <libsecret/secret.h>

namespace quillet::keychain {
namespace {

constexpr std::string_view kTarget = "quillet_companion_lib::keychain";

// Items are found by both attributes; the schema name is not matched, so an
// item written by another build of the program is still found.
const SecretSchema* schema() {
  // A function-local static, built on first use, so its address stays valid for every call; the
  // entry with a null name ends the attribute list.
  static const SecretSchema s = {
      "app.quillet.companion.Token",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of `error`: its text is copied before the GError is freed, and a null error
// gives "unknown error".
std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::string account_for(std::string_view base_url) { return "token@" + std::string(base_url); }

std::optional<std::string> SecretServiceKeychain::load(std::string_view base_url) {
  std::string account = account_for(base_url);
  std::string service(kService);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                              account.c_str(), nullptr);
  // The error is checked before the result, so a failed lookup returns absent after a warning,
  // just as a missing entry does.
  if (error) {
    QLOG_WARN(kTarget, "keychain load failed: {}", take_message(error));
    return std::nullopt;
  }
  if (!secret) return std::nullopt;
  std::string token = secret;
  // The text is copied out before libsecret's string is released with its own free call.
  secret_password_free(secret);
  return token;
}

bool SecretServiceKeychain::store(std::string_view base_url, std::string_view token) {
  std::string account = account_for(base_url);
  std::string service(kService);
  std::string secret(token);
  std::string label = "Quillet session (" + std::string(base_url) + ")";
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                           nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                                           nullptr);
  // Success needs a true result and no error; a false result without an error still logs a
  // warning, reading "unknown error".
  if (!error && ok) return true;
  QLOG_WARN(kTarget, "keychain store failed: {}", take_message(error));
  return false;
}

void SecretServiceKeychain::clear(std::string_view base_url) {
  std::string account = account_for(base_url);
  std::string service(kService);
  GError* error = nullptr;
  // False without an error means there was nothing to remove.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                             nullptr);
  if (error) QLOG_WARN(kTarget, "keychain clear failed: {}", take_message(error));
}

}  // namespace quillet::keychain
