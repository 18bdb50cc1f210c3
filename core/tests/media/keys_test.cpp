/*
 * Tests media key handling. is_media_key accepts a 24-character lowercase owner, a slash and one
 * name. collect_keys gathers keys found in string values, attach_metadata copies fields into each
 * object whose "key" names a media key, and rewrite replaces whole keys in strings.
 */
#include "media/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::media {
namespace {

// 24 characters: the owner length that the grammar cases below vary by one either way.
const std::string kOwner = "0123456789abcdef01234567";

json::Value parse(const std::string& text) { return json::Value::parse(text); }

TEST(MediaKeyTest, Grammar) {
  struct Case {
    std::string text;
    bool key;
  };
  // A name must not hold another slash, whitespace, control bytes or "..", and must not be "."
  // alone. A leading dot, a trailing comma and a no-break space are allowed.
  const Case cases[] = {
      {kOwner + "/photo.png", true},
      {kOwner + "/a\xC2\xA0" "b", true},        // a no-break space is part of a name
      {kOwner + "/x,", true},
      {"0123456789Abcdef01234567/photo.png", false},  // uppercase owner
      {kOwner.substr(1) + "/photo.png", false},       // 23 owner characters
      {kOwner + "8/photo.png", false},                // 25
      {kOwner + "/", false},
      {kOwner + "/a/b", false},
      {kOwner + "/a b", false},
      {kOwner + "/a\tb", false},
      {kOwner + "/a\nb", false},
      {kOwner + "/a\fb", false},
      {kOwner + "/a\rb", false},
      {kOwner + "/a\vb", false},               // every control byte is refused
      {kOwner + std::string("/a\0b", 4), false},  // NUL
      {kOwner + "/a\x7f", false},
      {kOwner + "/a..b", false},
      {kOwner + "/name...", false},
      {kOwner + "/.", false},
      {kOwner + "/..", false},
      {kOwner + "/.hidden", true},
      {"", false},
      {"photo.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_media_key(c.text), c.key) << c.text;
}

// Keys are found in string values, even inside brackets or escaped quotes. Member names, numbers
// and booleans are never collected.
TEST(MediaKeyTest, CollectsKeysFromStringsOnly) {
  const std::string a = kOwner + "/a.png", b = kOwner + "/b.png", c = kOwner + "/c.png";
  std::set<std::string> keys;
  json::Value note = parse(R"({"text":"see [)" + a + R"(] and \")" + b + R"(\" here","images":[{"key":")" + c +
                           R"("}],")" + kOwner + R"(/member-name":1,"n":3,"b":true})");
  collect_keys(note, keys);
  EXPECT_EQ(keys, (std::set<std::string>{a, b, c}));

  keys.clear();
  // A comma does not split text, so "a,b" is one piece with a second slash and is refused whole.
  collect_keys(json::Value(a + "," + b), keys);  // one piece holding a second slash
  EXPECT_TRUE(keys.empty());
  // ", " splits after the comma, so the first key is collected with its comma, which the grammar
  // allows.
  collect_keys(json::Value(a + ", " + b + "\xE2\x80\x83" + c), keys);  // an em space separates too
  EXPECT_EQ(keys, (std::set<std::string>{a + ",", b, c}));
}

TEST(MediaKeyTest, AttachesMetadataToEveryReferenceOfTheKey) {
  const std::string k = kOwner + "/local-1.png";
  json::Value value = parse(R"({"images":[{"key":")" + k + R"(","width":5},{"key":"other","width":6}],)"
                            R"("deep":{"ref":{"key":")" + k + R"("}}})");
  // Only height and previewKey are copied; "extra" is not. Nested objects holding the same key get
  // them too, and objects with other keys stay unchanged.
  attach_metadata(value, k, parse(R"({"height":7,"previewKey":"p","extra":1})"));
  EXPECT_EQ(value["images"][0], parse(R"({"key":")" + k + R"(","width":5,"height":7,"previewKey":"p"})"));
  EXPECT_EQ(value["images"][1], parse(R"({"key":"other","width":6})"));
  EXPECT_EQ(value["deep"]["ref"]["height"], 7);

  json::Value before = value;
  // Metadata that is not an object leaves the value unchanged.
  attach_metadata(value, k, json::Value("not an object"));
  EXPECT_EQ(value, before);
}

// A key followed by "0" or ".bak" is part of a longer token and stays. Inside parentheses it is
// whole and is rewritten.
TEST(MediaKeyTest, RewritesWholeKeysOnly) {
  const std::string from = kOwner + "/local-1";
  const std::string to = kOwner + "/server-9";
  json::Value value = parse(R"({"text":"a )" + from + " " + from + R"(0 ()" + from + R"() )" + from +
                            R"(.bak","list":[")" + from + R"("],")" + from + R"(":"x"})");
  rewrite(value, from, to);
  EXPECT_EQ(value["text"], "a " + to + " " + from + "0 (" + to + ") " + from + ".bak");
  EXPECT_EQ(value["list"][0], to);
  EXPECT_TRUE(value.contains(from));  // member names stay
}

}  // namespace
}  // namespace quillet::media
