#pragma once
// Minisign signatures, as update packages carry them: Ed25519 over the
// BLAKE2b-512 digest of the file (the "ED" form; the older form that signs
// the file itself is refused), the signer's key id, and a global signature
// over the signature and its trusted comment. The trusted comment must hold
// the field "version:<version>" of the release it was made for, so that a
// package signed for an older release cannot be passed off as a newer one.
#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet::updates::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `text` is the base64 form of a public key file (an "untrusted comment:"
// line, then the key line). The error says what is wrong.
tl::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// Checks that `signature` (the base64 form of a signature file) signs
// `data` with `key` for `version`. The error says what did not hold.
tl::expected<void, std::string> verify(std::string_view data, std::string_view signature, const PublicKey& key,
                                       std::string_view version);

}  // namespace quillet::updates::minisign
