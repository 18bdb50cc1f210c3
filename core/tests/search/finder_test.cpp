#include "search/finder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quillet::search::prepared {
namespace {

// Texts and needles drawn from a few characters (ASCII, two- and three-byte
// ones sharing lead and last bytes) so that partial matches abound, at every
// length around the sixteen-position blocks: the first occurrence is the one
// std::string_view::find gives.
TEST(Finder, FindsTheFirstOccurrenceLikeAPlainSearch) {
  const std::vector<std::string> pieces = {"a", "b", " ", "\x01", "д", "е", "ᄒ", "ᅡ", "予"};
  std::mt19937 random(5);
  auto draw = [&](size_t characters) {
    std::string out;
    for (size_t i = 0; i < characters; ++i) out += pieces[random() % pieces.size()];
    return out;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string text = draw(random() % 70);
    std::string needle = draw(random() % 5);
    // Often take the needle from the text, so that it is found near the ends too.
    if (round % 2 == 0 && !text.empty()) {
      const size_t from = random() % text.size();
      needle = text.substr(from, 1 + random() % std::min<size_t>(text.size() - from, 9));
    }
    ASSERT_EQ(Finder(needle).find(text), std::string_view(text).find(needle)) << '"' << needle << "\" in \"" << text << '"';
  }
}

TEST(Finder, EdgesOfTheText) {
  const std::string sixteen = "0123456789abcdef";
  struct Case {
    std::string needle, text;
    size_t at;
  } cases[] = {
      {"", "abc", 0},
      {"", "", 0},
      {"a", "", std::string_view::npos},
      {"abcd", "abc", std::string_view::npos},
      {"ef", sixteen, 14},
      {"f", sixteen, 15},
      {sixteen, sixteen, 0},
      {"fg", sixteen + "g", 15},
      {"aa", "aaaa", 0},
      {"ёж", std::string(40, 'x') + "ёж", 40},
      {"x.", std::string(31, 'x') + ".", 30},
  };
  for (const auto& c : cases) EXPECT_EQ(Finder(c.needle).find(c.text), c.at) << c.needle << " in " << c.text;
}

}  // namespace
}  // namespace quillet::search::prepared
