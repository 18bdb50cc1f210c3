/*
 * Reads minisign public key and signature files and checks a package against them through
 * libsodium, which is reached via sodium_library. Both entry points decode the outer base64 to
 * text, split it into lines, and decode the fixed-size key or signature line inside. verify then
 * checks, in order, the key id, the Ed25519 signature over the data's BLAKE2b digest, the global
 * signature over the signature bytes plus the trusted comment, and finally the version in that
 * comment. Each refusal returns a sentence naming the step that failed.
 */
#include "updates/minisign.h"

#include "updates/sodium_library.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace quillet::updates::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Key and signature files are a few hundred bytes; a comment may be long,
// but nothing larger than this is one.
constexpr std::size_t kMaxFileText = 16 * 1024;

constexpr std::size_t kKeyIdBytes = 8;
// Each decoded line holds a two-byte algorithm tag, then the key id, then the key or signature
// bytes.
constexpr std::size_t kKeyLineBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureLineBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;

tl::unexpected<std::string> refused(std::string_view why) { return tl::unexpected(std::string(why)); }

// Decodes standard base64, skipping the white space in `ignore`; none unless
// the whole text decodes to exactly `expected` bytes (any size when 0, up to
// the bound).
std::optional<std::string> decode_base64(const SodiumLibrary& sodium, std::string_view text, std::size_t expected,
                                         const char* ignore) {
  // The outer text is base64 of a whole file, so up to twice kMaxFileText of text is allowed
  // before decoding.
  if (text.size() > 2 * kMaxFileText) return std::nullopt;
  // With an expected size, one byte of extra room lets an over-long line decode far enough to fail
  // the size check; with none, the text's length is enough, since base64 decodes to fewer bytes
  // than it has characters.
  std::size_t room = expected ? expected + 1 : text.size();
  std::vector<unsigned char> out(room + 1);
  std::size_t length = 0;
  // base642bin fails on a character that is neither base64 nor listed in ignore, and when the
  // output would not fit.
  if (sodium.base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &length, nullptr,
                    sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  if (expected && length != expected) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// The lines of a key or signature file, without their line breaks ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    // A trailing \r is cut so that files written with CRLF parse the same way.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A text ending in \n yields no empty last line, because the loop stops once nothing remains.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool has_prefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Whether a tab- or space-separated field of the comment is "version:<version>".
bool names_version(std::string_view comment, std::string_view version) {
  std::string wanted = "version:" + std::string(version);
  while (!comment.empty()) {
    // Example: the comment "timestamp:1 version:1.3.0" with version 1.3.0 matches on its second
    // field, while "version:1.3" would not match 1.3.0.
    auto end = comment.find_first_of(" \t");
    if (comment.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return false;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

tl::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  auto library = sodium_library();
  if (!library) return refused("the signature library could not start: " + library.error());
  const SodiumLibrary& sodium = **library;
  // The key text may be wrapped: spaces, tabs and line breaks are skipped in the outer base64.
  auto file = decode_base64(sodium, text, 0, " \t\r\n");
  if (!file) return refused("the public key is not base64");
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !has_prefix(lines[0], kUntrustedPrefix)) {
    return refused("the public key is not a minisign key file");
  }
  auto line = decode_base64(sodium, lines[1], kKeyLineBytes, nullptr);
  // The tag Ed marks an Ed25519 key; any other tag is refused.
  if (!line || line->substr(0, 2) != "Ed") return refused("the public key is not an Ed25519 minisign key");
  PublicKey key;
  std::copy_n(bytes(*line) + 2, kKeyIdBytes, key.key_id.begin());
  std::copy_n(bytes(*line) + 2 + kKeyIdBytes, key.key.size(), key.key.begin());
  return key;
}

tl::expected<void, std::string> verify(std::string_view data, std::string_view signature, const PublicKey& key,
                                       std::string_view version) {
  auto library = sodium_library();
  if (!library) return refused("the signature library could not start: " + library.error());
  const SodiumLibrary& sodium = **library;
  auto file = decode_base64(sodium, signature, 0, " \t\r\n");
  if (!file) return refused("the signature is not base64");
  auto lines = lines_of(*file);
  // The file needs four lines: untrusted comment, signature, trusted comment and global signature.
  if (lines.size() < 4 || !has_prefix(lines[0], kUntrustedPrefix) || !has_prefix(lines[2], kTrustedPrefix)) {
    return refused("the signature is not a minisign signature file");
  }
  auto line = decode_base64(sodium, lines[1], kSignatureLineBytes, nullptr);
  if (!line) return refused("the signature line is not valid");
  // The tag must be ED, not Ed: only the prehashed form is accepted, so the data is hashed below
  // and is not signed whole.
  if (line->substr(0, 2) != "ED") return refused("the signature does not sign a BLAKE2b digest");
  // The key id is compared before any signature work, which gives a clear error for a file made
  // with another key.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), bytes(*line) + 2)) {
    return refused("the signature was made with another key");
  }
  const unsigned char* sig = bytes(*line) + 2 + kKeyIdBytes;

  // The digest uses the maximum generichash length, the 64 bytes of BLAKE2b-512 that ED signatures
  // cover.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_state state;
  // No hashing key is given, so this is the plain, unkeyed BLAKE2b.
  sodium.generichash_init(&state, nullptr, 0, sizeof digest);
  sodium.generichash_update(&state, bytes(data), data.size());
  sodium.generichash_final(&state, digest, sizeof digest);
  if (sodium.sign_verify_detached(sig, digest, sizeof digest, key.key.data()) != 0) {
    return refused("the signature does not match the package");
  }

  auto comment = lines[2].substr(kTrustedPrefix.size());
  auto global = decode_base64(sodium, lines[3], crypto_sign_BYTES, nullptr);
  if (!global) return refused("the trusted comment's signature is not valid");
  // The global signature covers the raw signature bytes followed by the comment text, so a trusted
  // comment cannot be moved onto another package's signature.
  std::string signed_comment(reinterpret_cast<const char*>(sig), crypto_sign_BYTES);
  signed_comment.append(comment);
  if (sodium.sign_verify_detached(bytes(*global), bytes(signed_comment), signed_comment.size(), key.key.data()) != 0) {
    return refused("the trusted comment does not match its signature");
  }
  // The version is checked last, only after the comment is proven signed, so an unsigned comment
  // can never satisfy it.
  if (!names_version(comment, version)) {
    return refused("the signature was made for another version");
  }
  return {};
}

}  // namespace quillet::updates::minisign
