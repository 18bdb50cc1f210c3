/*
 * Tests how LocaleMatch::best picks one of the offered speech locales for a requested one, and how
 * the user's locale and region are read from the environment. One table of cases drives two tests:
 * the first checks each expected pick, and the second checks that every ordering of the offered
 * list gives the same pick. The CurrentLocale fixture unsets LC_ALL, LC_MESSAGES and LANG before
 * each of its tests and restores them afterwards, so those tests see only the values they set.
 */
#include "MeetingAudio/locale_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace quillet::meeting_audio {
namespace {

// One case: the requested identifier, the offered locales, the region passed as the current region
// (nullopt passes none), and the expected pick, where nullopt means no offered locale fits.
struct MatchCase {
  const char* requested;
  std::vector<std::string> offered;
  std::optional<std::string> current_region;
  std::optional<std::string> expected;
};

// Read by example: "en" with region "DE" finds no en-DE, so it falls to the language's main region
// US and gets "en-US"; "de-AT" with only "de-CH" offered still gets "de-CH"; a language not among
// the offered locales, or an empty request or empty list, gives nullopt. Picks are returned in the
// spelling they were offered in, POSIX or not.
const MatchCase kCases[] = {
    {"en_GB", {"en-AU", "en-GB", "en-US"}, std::nullopt, "en-GB"},
    {"en", {"en-GB", "en-US"}, "DE", "en-US"},
    {"en-IE", {"en-AU", "en-GB", "en-US"}, "AU", "en-AU"},
    {"de-AT", {"de-CH", "de-DE"}, "FR", "de-DE"},
    {"de-AT", {"de-CH"}, "FR", "de-CH"},
    {"sr", {"sr-RS", "sr-Latn-RS"}, "FR", "sr-Latn-RS"},
    {"xx-YY", {"en-US", "xx", "xx-YY"}, "US", std::nullopt},  // no such language
    {"en-ZZ", {"en-GB", "en"}, "FR", "en"},  // unknown region: the first candidate
    {"", {"en-US"}, "US", std::nullopt},
    {"en", {}, "US", std::nullopt},
    {"fr", {"en-US", "de-DE"}, "FR", std::nullopt},
    // Offered in the POSIX spelling, as the installed models name themselves.
    {"en-GB", {"en_US"}, std::nullopt, "en_US"},
    {"pt_BR", {"pt_PT", "pt_BR"}, "PT", "pt_BR"},
    // A candidate without a region never matches a region.
    {"en", {"en", "en-US"}, std::nullopt, "en-US"},
    {"sr", {"sr"}, "RS", "sr"},
};

TEST(LocaleMatch, PicksTheBestOfferedLocale) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("request ") + c.requested);
    EXPECT_EQ(LocaleMatch::best(c.requested, c.offered, c.current_region), c.expected);
  }
}

// Sorting first matters: next_permutation returns false once it reaches the last ordering, so
// starting from the sorted list is what makes the loop visit every ordering exactly once.
TEST(LocaleMatch, ResultDoesNotDependOnTheOrderOfTheOfferedList) {
  for (const auto& c : kCases) {
    auto offered = c.offered;
    std::sort(offered.begin(), offered.end());
    do {
      EXPECT_EQ(LocaleMatch::best(c.requested, offered, c.current_region), c.expected)
          << "request " << c.requested;
    } while (std::next_permutation(offered.begin(), offered.end()));
  }
}

TEST(LocaleMatch, MainRegionTable) {
  EXPECT_EQ(LocaleMatch::main_region("en"), "US");
  EXPECT_EQ(LocaleMatch::main_region("uk"), "UA");
  EXPECT_EQ(LocaleMatch::main_region("nb"), "NO");
  // "sr" has no entry, which is why the "sr" cases above cannot fall back to a main region.
  EXPECT_EQ(LocaleMatch::main_region("sr"), std::nullopt);
}

// Isolates the locale variables, so the results do not depend on the environment the tests were
// started in.
class CurrentLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each earlier value is saved (nullopt when unset) and then unset, so every test starts with
    // none of the three variables set.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // Restores with overwrite, or unsets a variable that was unset before, so the fixture leaves
      // no variable behind.
      if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// LANG counts only while the other two are unset, LC_MESSAGES takes precedence over LANG, and
// LC_ALL over both. The ".UTF-8" encoding and the "@euro" modifier are dropped, and "C" yields
// neither an identifier nor a region.
TEST_F(CurrentLocale, ReadsTheFirstSetVariableWithoutEncoding) {
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(current_locale_identifier(), "de_DE");
  EXPECT_EQ(current_region(), "DE");
  setenv("LC_MESSAGES", "en_AU@euro", 1);
  EXPECT_EQ(current_region(), "AU");
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(current_locale_identifier(), std::nullopt);
  EXPECT_EQ(current_region(), std::nullopt);
}

// Called without a region, best uses the region from the environment: an AU user asking for en-IE
// gets en-AU, while a DE user, with no en-DE offered, gets the main region's en-US.
TEST_F(CurrentLocale, TheUsersRegionGoesBeforeTheMainRegion) {
  setenv("LANG", "en_AU.UTF-8", 1);
  EXPECT_EQ(LocaleMatch::best("en-IE", {"en-AU", "en-GB", "en-US"}), "en-AU");
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(LocaleMatch::best("en", {"en-GB", "en-US"}), "en-US");
}

}  // namespace
}  // namespace quillet::meeting_audio
