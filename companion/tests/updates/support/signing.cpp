/*
 * Makes minisign-format key and signature files from a fresh libsodium Ed25519 key pair and a
 * random eight-byte key id. Each file is a text of comment and base64 lines, and the whole text is
 * base64-encoded once more before it is returned. sign builds the signature line first, then signs
 * that signature together with the trusted comment. Its options select the older form, another key
 * id or a broken comment signature.
 */
#include "signing.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace quillet::test {
namespace {

std::string_view as_text(const std::uint8_t* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }
const unsigned char* as_bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// sodium_base64_ENCODED_LEN counts the closing zero, so the string is built from the
// zero-terminated buffer and leaves that zero out.
std::string to_base64(std::string_view bytes) {
  std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(out.data(), out.size(), as_bytes(bytes), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  return std::string(out.data());
}

SigningKey::SigningKey() {
  // sodium_init must succeed before key generation and random bytes are used; a negative result
  // throws.
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  randombytes_buf(key_id_.data(), key_id_.size());
}

std::string SigningKey::public_key_text() const {
  // The key line is the tag Ed, the 8-byte id and the 32-byte key, 42 bytes before base64.
  std::string line = "Ed";
  line += as_text(key_id_.data(), key_id_.size());
  line += as_text(public_key_.data(), public_key_.size());
  return to_base64("untrusted comment: minisign public key\n" + to_base64(line) + "\n");
}

std::string SigningKey::sign(std::string_view data, const SignOptions& options) const {
  std::array<std::uint8_t, 64> signature{};
  // The prehashed form signs a 64-byte BLAKE2b digest of the data, made by generichash without a
  // key; the other form signs the data itself.
  if (options.prehashed) {
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash(digest.data(), digest.size(), as_bytes(data), data.size(), nullptr, 0);
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_key_.data());
  } else {
    crypto_sign_detached(signature.data(), nullptr, as_bytes(data), data.size(), secret_key_.data());
  }
  // The tag tells a verifier what was signed: ED for the digest, Ed for the raw data.
  std::string line = options.prehashed ? "ED" : "Ed";
  // An empty other_key_id keeps the key's own id; otherwise its bytes are written as given,
  // whatever their length.
  line += options.other_key_id.empty() ? as_text(key_id_.data(), key_id_.size()) : options.other_key_id;
  line += as_text(signature.data(), signature.size());

  // The global signature covers the 64 signature bytes followed by the trusted comment, so a
  // change to either breaks it.
  std::string signed_comment(as_text(signature.data(), signature.size()));
  signed_comment += options.trusted_comment;
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, as_bytes(signed_comment), signed_comment.size(), secret_key_.data());
  // One flipped bit after signing keeps the file well formed but makes the comment's signature
  // wrong.
  if (options.corrupt_global) global[0] ^= 1;

  // Four lines: untrusted comment, base64 signature line, trusted comment in plain text, base64
  // global signature.
  return to_base64("untrusted comment: signature from a test key\n" + to_base64(line) + "\ntrusted comment: " +
                   options.trusted_comment + "\n" + to_base64(as_text(global.data(), global.size())) + "\n");
}

// Tab-separated fields ending in the version field, so the version can be read as the whole last
// field.
std::string SigningKey::comment_for(std::string_view version) {
  return "timestamp:1765700000\tfile:quillet-" + std::string(version) + "-linux-x86_64.tar.gz\tversion:" +
         std::string(version);
}

}  // namespace quillet::test
