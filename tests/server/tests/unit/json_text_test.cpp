// The answers' JSON writer writes what the JSON library would, byte for byte.
#include "server.h"

#include <gtest/gtest.h>

namespace quillet::test_server {
namespace {

// Compact output with non-ASCII bytes left as raw UTF-8, and invalid UTF-8 replaced instead of
// thrown on; this is the reference each test compares against.
std::string library_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonText, WritesWhatTheLibraryWrites) {
  // Every escape and awkward byte, at each position of an eight-byte word.
  const std::string awkward[] = {
      "\"", "\\", "\n", "\t", "\r", "\b", "\f", std::string(1, '\0'), "\x01", "\x1f", "\x7f", "/",
      "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf",
  };
  std::vector<Json> values;
  for (const std::string& piece : awkward) {
    // The filler always totals 17 bytes, so the piece begins at every offset from 0 to 17; at 8 it
    // begins the second eight-byte word.
    for (size_t at = 0; at <= 17; ++at) values.emplace_back(std::string(at, 'a') + piece + std::string(17 - at, 'b'));
  }
  // Lengths 0 to 24 cover the empty string and runs that stop short of, fill, or cross eight-byte
  // word boundaries.
  for (size_t length = 0; length <= 24; ++length) values.emplace_back(std::string(length, 'x'));
  // Keys are given out of order, and the largest unsigned 64-bit number is included.
  values.push_back(Json::parse(R"({"b":[1,-2,18446744073709551615,1.5,true,null,{}],"a":{"t\"k":"v\n"},"":[]})"));
  for (const Json& value : values) EXPECT_EQ(json_text(value), library_text(value)) << library_text(value);
}

TEST(JsonText, InvalidUtf8IsReplacedAsTheLibraryReplacesIt) {
  const std::string invalid[] = {
      "\xff", "\xc0\xaf", "\xc3", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf0\x9f\x98", "\x80",
  };
  for (const std::string& bytes : invalid) {
    // The second key checks that writing continues correctly after the replaced bytes.
    Json value = {{"k", "abcdefgh" + bytes + "ijklmnop"}, {"n", 1}};
    std::string text = json_text(value);
    EXPECT_EQ(text, library_text(value));
    // Matching the library is not enough; the text must also parse back as JSON.
    EXPECT_TRUE(Json::accept(text)) << text;
  }
}

}  // namespace
}  // namespace quillet::test_server
