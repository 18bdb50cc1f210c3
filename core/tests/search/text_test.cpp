#include "search/text.h"

#include <gtest/gtest.h>

namespace quillet::search::text {
namespace {

TEST(Fold, UnifiesCaseAccentsAndScriptVariants) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Éclair", "eclair"},
      {"ECLAIR", "eclair"},
      {"éclair", "eclair"},
      {"Ёлка", "елка"},
      {"ЁЖИК", "ежик"},
      {"Йод й", "иод и"},
      {"ＡＢＣ１", "abc1"},
      {"a\u3000b", "a b"},
      {"Straße", "straße"},      // ß stays
      {"東京 🎉", "東京 🎉"},      // ideographs and pictographs stay
      {"ΑΒΓ αβγ", "αβγ αβγ"},
      {"Ångström", "angstrom"},
      {"İ", "i"},  // decomposed to I and a dropped dot above
      {"ǅ", "ǆ"},  // no decomposition: lower-cased whole
  };
  for (const auto& c : cases) EXPECT_EQ(fold(c.in), c.out) << c.in;
}

TEST(Fold, DecomposesHangulSyllablesIntoJamo) {
  // 한 = ᄒ ᅡ ᆫ; 가 has no trailing consonant.
  EXPECT_EQ(fold("한"), "\u1112\u1161\u11AB");
  EXPECT_EQ(fold("가"), "\u1100\u1161");
  EXPECT_EQ(fold("\u1112\u1161\u11AB"), "\u1112\u1161\u11AB");
}

TEST(Fold, AppendsAndKeepsInvalidBytesSafe) {
  std::string out = "X";
  fold_into("AbC\xff", out);
  EXPECT_EQ(out, "Xabc\xEF\xBF\xBD");
}

TEST(QueryTerms, SplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(query_terms("  Café\u00A0ROADMAP\u3000x  x "), (std::vector<std::string>{"cafe", "roadmap", "x", "x"}));
  EXPECT_TRUE(query_terms(" \t\u2003 ").empty());
  EXPECT_TRUE(query_terms("").empty());
}

TEST(Haystack, JoinsTheFourFoldedFields) {
  EXPECT_EQ(haystack("Title", {"A", "b"}, "Text", "D"), "title\x01" "a b\x01" "text\x01" "d");
  EXPECT_EQ(haystack("", {}, "", ""), "\x01\x01\x01");
}

TEST(DataText, SkipsSecretsAndDataUrlsAndWalksKeysInOrder) {
  auto data = json::Value::parse(R"({
    "notes": "visible", "apiKey": "k1", "Password": "p", "accessToken": "t", "thumbnail": "th",
    "indexStatus": "i", "calculation": "c", "MySecretThing": "s", "monkey": "m",
    "img": "data:image/png;base64,AAAA", "other": "Data:kept", "short": "data:",
    "n": [1, 2.5, true, null, {"deep": "yes"}]
  })");
  EXPECT_EQ(data_text(data), "1 2.5 yes visible Data:kept ");  // "data:" alone is a data URL too
}

TEST(DataText, StopsAtTheLimitOnACharacterBoundary) {
  std::string cyrillic;
  for (int i = 0; i < 3000; ++i) cyrillic += "ж";  // 6000 bytes
  std::string text = data_text(json::Value::array({"ab", cyrillic, "later"}));
  EXPECT_LE(text.size(), kDataTextLimit);
  EXPECT_EQ(text.size(), 4095u);  // "ab " then 2046 whole two-byte characters
  EXPECT_TRUE(text.starts_with("ab ж"));
  EXPECT_EQ(text.find("later"), std::string::npos);

  std::string exact(4095, 'a');  // the value fits exactly; its space does not
  EXPECT_EQ(data_text(json::Value::array({exact, "more"})), exact + " ");
}

}  // namespace
}  // namespace quillet::search::text
