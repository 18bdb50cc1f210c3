/*
 * Checks the update signature verifier against signature files made by a test key pair. A table of
 * signing options shows that a signature verifies only when it is prehashed, made by the public
 * key's own key, covers the exact bytes and carries a trusted comment naming the expected version.
 * Further tests show that a matching key id alone is not enough. They also show that texts which
 * do not decode as a key or signature file are refused by both the key parser and the verifier.
 */
#include "signing.h"
#include "updates/minisign.h"

#include <gtest/gtest.h>

namespace minisign = quillet::updates::minisign;
using quillet::test::SigningKey;
using quillet::test::SignOptions;
using quillet::test::to_base64;

using namespace std::literals;

namespace {

// The package holds a zero byte, so any code that stopped at the first zero would sign or check
// only a prefix; the sv literal keeps the full length.
constexpr std::string_view kPackage = "a package's bytes\0with a zero in them"sv;

struct SignatureCase {
  const char* name;
  SignOptions options;
  bool alter_package;  // verify other bytes than were signed
  // Whether verify is expected to succeed for this row.
  bool holds;
};

}  // namespace

TEST(Minisign, HoldsOnlyForThePrehashedFormOfOurKeyOverThisVersion) {
  SigningKey key;
  auto public_key = minisign::parse_public_key(key.public_key_text());
  ASSERT_TRUE(public_key) << public_key.error();
  std::string altered(kPackage);
  // Flipping the lowest bit of the last byte gives bytes of the same length that differ in one
  // place only.
  altered.back() ^= 1;

  // Every row is signed by the same key and checked for 0.9.4; the first row changes nothing, and
  // each other row breaks one condition, such as a fixed eight-byte id in place of the key's own.
  const SignatureCase cases[] = {
      {"good", {.trusted_comment = SigningKey::comment_for("0.9.4")}, false, true},
      {"package altered", {.trusted_comment = SigningKey::comment_for("0.9.4")}, true, false},
      {"another key id", {.trusted_comment = SigningKey::comment_for("0.9.4"), .other_key_id = "\1\2\3\4\5\6\7\x08"},
       false, false},
      {"older form over the file itself", {.trusted_comment = SigningKey::comment_for("0.9.4"), .prehashed = false},
       false, false},
      {"comment for another version", {.trusted_comment = SigningKey::comment_for("0.9.3")}, false, false},
      {"version only as part of a field", {.trusted_comment = "file:x\tversion:0.9.4-beta.1"}, false, false},
      {"comment without a version", {.trusted_comment = "timestamp:1765700000\tfile:quillet.tar.gz"}, false, false},
      {"comment's signature broken",
       {.trusted_comment = SigningKey::comment_for("0.9.4"), .corrupt_global = true}, false, false},
  };
  for (const auto& c : cases) {
    auto signature = key.sign(kPackage, c.options);
    // The version passed here is what the trusted comment must name; a comment for 0.9.3, or one
    // where 0.9.4 is only the start of a longer version, must fail.
    auto verdict = minisign::verify(c.alter_package ? std::string_view(altered) : kPackage, signature, *public_key,
                                    "0.9.4");
    // The verifier's error text is appended only when it refused, so a wrong row shows why it
    // failed.
    EXPECT_EQ(verdict.has_value(), c.holds) << c.name << (verdict ? "" : ": " + verdict.error());
  }
}

TEST(Minisign, AnotherKeyWithTheSameIdDoesNotVerify) {
  SigningKey ours, theirs;
  auto public_key = minisign::parse_public_key(ours.public_key_text());
  ASSERT_TRUE(public_key);
  // Their signature wearing our key id: the id matches, the key does not.
  std::string our_id(reinterpret_cast<const char*>(public_key->key_id.data()), public_key->key_id.size());
  auto signature = theirs.sign(kPackage, {.trusted_comment = SigningKey::comment_for("0.9.4"), .other_key_id = our_id});
  EXPECT_FALSE(minisign::verify(kPackage, signature, *public_key, "0.9.4"));
}

TEST(Minisign, RefusesTextsThatAreNoKeyOrSignatureFile) {
  SigningKey key;
  auto public_key = minisign::parse_public_key(key.public_key_text());
  ASSERT_TRUE(public_key);
  // The texts fail in different ways: one is not base64, one has a comment line and no key line,
  // one has no comment line, and one has a 42-byte key line (the length of the tag, id and key)
  // without the Ed tag.
  for (const std::string& bad : {std::string("not base64 at all!"), to_base64("untrusted comment: x\n"),
                                 to_base64("no comment line\n" + to_base64("Ed12345678") + "\n"),
                                 to_base64("untrusted comment: x\n" + to_base64(std::string(42, 'E')) + "\n")}) {
    EXPECT_FALSE(minisign::parse_public_key(bad)) << bad;
    // A signature file has the same outer form of base64 over comment and base64 lines, so each
    // text is refused there too.
    EXPECT_FALSE(minisign::verify(kPackage, bad, *public_key, "0.9.4")) << bad;
  }
  // A good signature file without its last two lines.
  auto whole = key.sign(kPackage, {.trusted_comment = SigningKey::comment_for("0.9.4")});
  // The full file verifies, so the refusal below rests on a text with only a comment line and one
  // short signature line and no trusted comment lines.
  ASSERT_TRUE(minisign::verify(kPackage, whole, *public_key, "0.9.4"));
  EXPECT_FALSE(minisign::verify(kPackage, to_base64("untrusted comment: x\nAAAA\n"), *public_key, "0.9.4"));
}
