#pragma once
// The session token's place in the desktop's keychain: one secret per server,
// in the Secret Service (service "app.quillet.companion", account
// "token@" + base URL). There is deliberately no plain-file fallback: without
// a Secret Service the user signs in again after a restart.
//
// None of the operations fails its caller; failures are logged as warnings
// (a store also answers whether it kept the token, for a notice to the user).
// They block (D-Bus round trips), so tasks call them on the blocking pool.
#include <optional>
#include <string>
#include <string_view>

namespace quillet::keychain {

inline constexpr std::string_view kService = "app.quillet.companion";

// "token@" followed by the base URL exactly as given.
std::string account_for(std::string_view base_url);

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The stored token, or absent (no entry, or the keychain failed).
  virtual std::optional<std::string> load(std::string_view base_url) = 0;
  // Creates or replaces the entry; false when the keychain did not take it.
  virtual bool store(std::string_view base_url, std::string_view token) = 0;
  // Removes the entry; a missing entry is not a failure.
  virtual void clear(std::string_view base_url) = 0;
};

// The desktop's Secret Service, through libsecret.
class SecretServiceKeychain final : public Keychain {
 public:
  std::optional<std::string> load(std::string_view base_url) override;
  bool store(std::string_view base_url, std::string_view token) override;
  void clear(std::string_view base_url) override;
};

}  // namespace quillet::keychain
