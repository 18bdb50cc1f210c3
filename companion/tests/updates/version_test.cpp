/*
 * Checks how Version orders and parses semantic version strings. A table of newer/older pairs must
 * compare strictly both ways, and a list of malformed strings must each fail to parse. One
 * well-formed string is then taken apart field by field.
 */
#include "updates/version.h"

#include <gtest/gtest.h>

using quillet::updates::Version;

namespace {

// Records a failure that names the text when parsing fails, then falls back to a default Version,
// so the comparisons still run instead of reading an empty result.
Version version_of(std::string_view text) {
  auto v = Version::parse(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(Version{});
}

}  // namespace

TEST(VersionOrder, EachNewerThanTheNext) {
  // Each row: newer, older.
  const std::pair<const char*, const char*> rows[] = {
      {"0.9.4-beta.1", "0.9.3"},
      {"0.9.3", "0.9.3-beta.1"},
      {"0.9.3-beta.2", "0.9.3-beta.1"},
      {"0.9.3-beta.11", "0.9.3-beta.2"},  // numbers compare as numbers
      {"0.9.3-beta", "0.9.3-alpha.9"},
      {"0.9.3-alpha.1", "0.9.3-alpha"},   // more identifiers win when the rest is equal
      {"0.9.3-alpha", "0.9.3-1"},         // words above numbers
      {"0.10.0", "0.9.30"},
      {"1.0.0", "0.99.99"},
      {"0.9.3+2", "0.9.3+1"},             // build metadata decides last
      {"0.9.3+1", "0.9.3"},
      {"18446744073709551615.0.0", "18446744073709551614.9.9"},
  };
  // Both operators are checked for each pair, so a wrong operator< or operator> shows up on its
  // own.
  for (const auto& [newer, older] : rows) {
    EXPECT_GT(version_of(newer), version_of(older)) << newer << " > " << older;
    EXPECT_LT(version_of(older), version_of(newer)) << older << " < " << newer;
  }
  EXPECT_EQ(version_of("0.9.3-beta.1+x"), version_of("0.9.3-beta.1+x"));
}

TEST(VersionParse, RefusesWhatIsNoSemanticVersion) {
  // The list holds leading zeros in numeric parts and in numeric prerelease identifiers, empty
  // identifiers, stray spaces, a non-digit part, and a major one past the largest one accepted in
  // the ordering table.
  for (const char* text : {"", "0.9", "0.9.3.1", "v0.9.3", "00.9.3", "0.09.3", "0.9.3-", "0.9.3-beta..1",
                           "0.9.3-01", "0.9.3+", "0.9.3-beta_1", " 0.9.3", "0.9.3 ", "-1.0.0", "0.9.x",
                           "18446744073709551616.0.0"}) {
    EXPECT_FALSE(Version::parse(text)) << '"' << text << '"';
  }
  // A single 300-character prerelease identifier is refused even though every character is
  // allowed.
  EXPECT_FALSE(Version::parse("0.9.3-" + std::string(300, 'a')));
  // Traced: "10.20.30-rc.1+build.007" splits at '-' and '+', so pre is {"rc","1"} and build is
  // {"build","007"}.
  auto v = version_of("10.20.30-rc.1+build.007");
  EXPECT_EQ(v.major, 10u);
  EXPECT_EQ(v.minor, 20u);
  EXPECT_EQ(v.patch, 30u);
  EXPECT_EQ(v.pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"build", "007"}));  // build metadata may have leading zeros
}
