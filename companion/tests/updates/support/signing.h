#pragma once
// A throw-away Ed25519 key pair that signs in the minisign file format, for
// tests of package verification. Nothing here is ever trusted by a build.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet::test {

struct SignOptions {
  std::string trusted_comment = {};  // after "trusted comment: "
  bool prehashed = true;          // "ED" (BLAKE2b-512 of the file) or the older "Ed" (the file itself)
  bool corrupt_global = false;    // flip a bit of the signature over the trusted comment
  std::string_view other_key_id = {};  // 8 bytes written as the key id instead of ours
};

class SigningKey {
 public:
  SigningKey();

  // Base64 of the public key file, as the build is given it.
  std::string public_key_text() const;
  // Base64 of the signature file of `data`.
  std::string sign(std::string_view data, const SignOptions& options) const;
  // The trusted comment a release tool writes for `version`.
  static std::string comment_for(std::string_view version);

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

std::string to_base64(std::string_view bytes);

}  // namespace quillet::test
