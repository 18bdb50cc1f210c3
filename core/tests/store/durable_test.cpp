#include "store/durable.h"

#include <gtest/gtest.h>

#include <random>

namespace quillet::store::durable {
namespace {

using json::Value;

struct TextCase {
  const char* base;
  const char* local;
  const char* current;
  const char* expected;
};

class MergeTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(MergeTextTest, Merges) {
  const TextCase& c = GetParam();
  EXPECT_EQ(merge_text(c.base, c.local, c.current), c.expected)
      << "base " << c.base << " local " << c.local << " current " << c.current;
}

INSTANTIATE_TEST_SUITE_P(Examples, MergeTextTest,
                         testing::Values(TextCase{"ab", "aXb", "ab!", "aXb!"},      // apart
                                         TextCase{"", "a", "b", "b"},               // same place
                                         TextCase{"abcd", "abXd", "Ybcd", "YbXd"},  // two replacements
                                         TextCase{"abc", "aXc", "aYc", "aYc"},      // same character
                                         TextCase{"abc", "abXc", "aYc", "aYc"},     // edge of a range
                                         TextCase{"abc", "abcd", "abcd", "abcd"},   // local equals current
                                         TextCase{"abc", "abc", "xyz", "xyz"},      // local unchanged
                                         TextCase{"abc", "xyz", "abc", "xyz"},      // current unchanged
                                         TextCase{"héllo wörld", "héllo wörld!", "Héllo wörld",
                                                  "Héllo wörld!"}));  // multi-byte characters stay whole

TEST(MergeText, LongTextsMergeByLinesAndCurrentWinsAClashingLine) {
  // Middles of ~1500 characters on each side exceed the character bound.
  std::string block(1500, 'x');
  std::string base = "start\n" + block + "\nmiddle\n" + block + "\nend\n";
  std::string local = "START\n" + block + "\nmiddle local\n" + block + "y\nend\n";
  std::string current = "start\n" + block + "\nmiddle current\n" + block + "z\nend!\n";
  std::string merged = merge_text(base, local, current);
  EXPECT_EQ(merged, "START\n" + block + "\nmiddle current\n" + block + "z\nend!\n");
}

TEST(MergeText, TooLargeEvenForLinesKeepsCurrent) {
  // 1001 distinct lines changed at both ends on every side: 1001 * 1001 > 1,000,000.
  std::string base, local, current;
  for (int i = 0; i < 1001; ++i) {
    base += "b" + std::to_string(i) + "\n";
    local += "l" + std::to_string(i) + "\n";
    current += "c" + std::to_string(i) + "\n";
  }
  EXPECT_EQ(merge_text(base, local, current), current);
}

TEST(DiffTokens, PrefersInsertionOnTiesAndNeverOverlaps) {
  std::vector<char32_t> a{U'a', U'b', U'c'}, b{U'a', U'X', U'c'};
  auto edits = diff_tokens(a, b);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].start, 1u);
  EXPECT_EQ(edits[0].end, 2u);
  EXPECT_EQ(edits[0].insert, std::vector<char32_t>{U'X'});
  EXPECT_TRUE(diff_tokens(a, a).empty());
  auto from_empty = diff_tokens({}, a);
  ASSERT_EQ(from_empty.size(), 1u);
  EXPECT_EQ(from_empty[0].start, 0u);
  EXPECT_EQ(from_empty[0].end, 0u);
}

struct ValueCase {
  const char* name;
  const char* base;
  const char* local;
  const char* current;
  const char* expected;
};

class MergeValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(MergeValueTest, Merges) {
  const ValueCase& c = GetParam();
  Value merged = merge_value(Value::parse(c.base), Value::parse(c.local), Value::parse(c.current), "");
  Value expected = Value::parse(c.expected);
  EXPECT_TRUE(json::same(merged, expected)) << c.name << ": got " << merged.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Examples, MergeValueTest,
    testing::Values(
        ValueCase{"both members", R"({"a":1,"b":1})", R"({"a":2,"b":1})", R"({"a":1,"b":3})", R"({"a":2,"b":3})"},
        ValueCase{"same member", R"({"a":1})", R"({"a":2})", R"({"a":3})", R"({"a":3})"},
        ValueCase{"removed locally", R"({"a":1})", R"({})", R"({"a":1})", R"({})"},
        ValueCase{"removed vs changed", R"({"a":1})", R"({})", R"({"a":3})", R"({"a":3})"},
        ValueCase{"null everywhere", R"({"a":null,"x":1})", R"({"a":null,"x":2})", R"({"a":null,"x":3,"y":1})",
                  R"({"x":3,"y":1})"},
        ValueCase{"integer differs from float", R"({"a":1,"b":1})", R"({"a":1.0,"b":1})", R"({"a":1,"b":2})",
                  R"({"a":1.0,"b":2})"},
        ValueCase{"tags added both sides", R"({"tags":["x"],"k":0})", R"({"tags":["x","y"],"k":0})",
                  R"({"tags":["x","z"],"k":1})", R"({"tags":["x","z","y"],"k":1})"},
        ValueCase{"tag removed locally", R"({"tags":["x","y"]})", R"({"tags":["x"]})", R"({"tags":["x","y","z"]})",
                  R"({"tags":["x","z"]})"},
        ValueCase{"duplicate tag collapses", R"({"tags":["x"]})", R"({"tags":["x","y"]})", R"({"tags":["z","z","x"]})",
                  R"({"tags":["z","x","y"]})"},
        ValueCase{"tasks by id", R"({"tasks":[{"id":1,"done":false}]})", R"({"tasks":[{"id":1,"done":true}]})",
                  R"({"tasks":[{"id":1,"done":false},{"id":2}]})", R"({"tasks":[{"id":1,"done":true},{"id":2}]})"},
        ValueCase{"images by key", R"({"images":[{"key":"a","w":1}]})", R"({"images":[{"key":"a","w":2}]})",
                  R"({"images":[{"key":"a","w":1},{"key":"b"}]})", R"({"images":[{"key":"a","w":2},{"key":"b"}]})"},
        ValueCase{"images without key match whole", R"({"images":[1]})", R"({"images":[1,2]})",
                  R"({"images":[1,3]})", R"({"images":[1,3,2]})"},
        ValueCase{"links are not merged", R"({"links":[1]})", R"({"links":[1,2]})", R"({"links":[1,3]})",
                  R"({"links":[1,3]})"},
        ValueCase{"not objects", "null", R"({"a":1})", R"({"a":2})", R"({"a":2})"},
        ValueCase{"title takes current", R"({"title":"t"})", R"({"title":"tl"})", R"({"title":"tc"})",
                  R"({"title":"tc"})"},
        ValueCase{"text merges", R"({"text":"ab"})", R"({"text":"aXb"})", R"({"text":"ab!"})",
                  R"({"text":"aXb!"})"},
        ValueCase{"nested tags take current", R"({"data":{"tags":["x"]}})", R"({"data":{"tags":["x","y"]}})",
                  R"({"data":{"tags":["x","z"]}})", R"({"data":{"tags":["x","z"]}})"},
        ValueCase{"nested text takes current", R"({"data":{"text":"ab"}})", R"({"data":{"text":"aXb"}})",
                  R"({"data":{"text":"ab!"}})", R"({"data":{"text":"ab!"}})"}),
    [](const testing::TestParamInfo<ValueCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Random small note-like values: merging a change with itself, or against an
// unchanged side, gives that change back.
Value random_value(std::mt19937& rng, int depth) {
  std::uniform_int_distribution<int> kind(0, depth > 2 ? 3 : 5);
  switch (kind(rng)) {
    case 0: return nullptr;
    case 1: return static_cast<int>(rng() % 3);
    case 2: return std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 3));
    case 3: return (rng() % 2) == 0;
    case 4: {
      Value list = Value::array();
      for (unsigned i = rng() % 4; i > 0; --i) list.push_back(random_value(rng, depth + 1));
      return list;
    }
    default: {
      static const char* keys[] = {"text", "tags", "title", "tasks", "data", "id", "key"};
      Value object = Value::object();
      for (unsigned i = rng() % 4; i > 0; --i) object[keys[rng() % 7]] = random_value(rng, depth + 1);
      return object;
    }
  }
}

TEST(MergeProperty, ChangeWithItselfOrUnchangedSideGivesTheChange) {
  std::mt19937 rng(20261213);
  for (int round = 0; round < 2000; ++round) {
    Value base = random_value(rng, 0), change = random_value(rng, 0);
    EXPECT_TRUE(json::same(merge_value(base, change, change, ""), change)) << base.dump() << " " << change.dump();
    EXPECT_TRUE(json::same(merge_value(base, change, base, ""), change)) << base.dump() << " " << change.dump();
    EXPECT_TRUE(json::same(merge_value(base, base, change, ""), change)) << base.dump() << " " << change.dump();
  }
  for (int round = 0; round < 500; ++round) {
    std::string base, change;
    for (unsigned i = rng() % 12; i > 0; --i) base += static_cast<char>('a' + rng() % 4);
    for (unsigned i = rng() % 12; i > 0; --i) change += static_cast<char>('a' + rng() % 4);
    EXPECT_EQ(merge_text(base, change, base), change);
    EXPECT_EQ(merge_text(base, base, change), change);
    EXPECT_EQ(merge_text(base, change, change), change);
  }
}

}  // namespace
}  // namespace quillet::store::durable
