#include "store/durable.h"

#include "base/utf8.h"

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


// ---- properties over random texts with planned edits ---------------------------

// Characters the random texts are made of (ASCII, two-, three- and four-byte
// forms and line feeds), and the ones edits bring in, which the texts never hold.
constexpr char32_t kTextChars[] = {U'a', U'b', U'c', U' ', U'\n', U'é', U'中', U'😀'};
constexpr char32_t kEditChars[] = {U'X', U'Y', U'ж', U'€', U'🎵'};

std::string utf8(const std::vector<char32_t>& chars) {
  std::string out;
  for (char32_t cp : chars) base::append_utf8(out, cp);
  return out;
}

template <typename T>
std::vector<T> apply_edit(const std::vector<T>& base, const Edit<T>& edit) {
  std::vector<T> out(base.begin(), base.begin() + edit.start);
  out.insert(out.end(), edit.insert.begin(), edit.insert.end());
  out.insert(out.end(), base.begin() + edit.end, base.end());
  return out;
}

// Both edits applied to base; `first` lies before `second`.
template <typename T>
std::vector<T> apply_both(const std::vector<T>& base, const Edit<T>& first, const Edit<T>& second) {
  return apply_edit(apply_edit(base, second), first);
}

struct EditPair {
  Edit<char32_t> local, current;
};

// How the two planned edits lie against each other.
enum class Placement { Apart, Touching, Overlapping, SameInsertionPoint };

class CharEdits {
 public:
  explicit CharEdits(uint32_t seed) : rng_(seed) {}

  std::vector<char32_t> text(size_t min_length, size_t max_length) {
    std::vector<char32_t> out(min_length + rng_() % (max_length - min_length + 1));
    for (char32_t& c : out) c = kTextChars[rng_() % std::size(kTextChars)];
    return out;
  }

  // Two edits of `base` placed as asked, in random order of sides; nothing
  // when base is too short for that placement.
  std::optional<EditPair> plan(const std::vector<char32_t>& base, Placement placement) {
    const size_t n = base.size();
    if (n < 4) return std::nullopt;
    Edit<char32_t> first, second;
    switch (placement) {
      case Placement::Apart: {  // first ends at least one character before second starts
        first.start = rng_() % (n - 2);
        first.end = first.start + rng_() % std::min<size_t>(4, n - 2 - first.start);
        second.start = first.end + 1 + rng_() % (n - first.end - 1);
        second.end = second.start + rng_() % (n - second.start + 1);
        break;
      }
      case Placement::Touching: {  // both replace; first ends where second starts
        first.start = rng_() % (n - 2);
        first.end = first.start + 1 + rng_() % std::min<size_t>(3, n - 1 - first.start - 1);
        second.start = first.end;
        second.end = second.start + 1 + rng_() % (n - second.start);
        if (second.end > n) second.end = n;
        break;
      }
      case Placement::Overlapping: {  // both replace; they share at least one character
        first.start = rng_() % (n - 1);
        first.end = first.start + 2 + rng_() % (n - first.start - 1);
        if (first.end > n) first.end = n;
        second.start = first.start + rng_() % (first.end - first.start);
        second.end = std::min(n, first.end + rng_() % 3);
        if (second.end <= second.start) second.end = second.start + 1;
        break;
      }
      case Placement::SameInsertionPoint:
        first.start = first.end = second.start = second.end = rng_() % (n + 1);
        break;
    }
    first.insert = insert();
    second.insert = insert();
    bool local_first = rng_() % 2 == 0;
    return local_first ? EditPair{first, second} : EditPair{second, first};
  }

 private:
  // Every edit brings in at least one new character, so where it starts and
  // ends is never ambiguous (a pure deletion next to an equal character is).
  std::vector<char32_t> insert() {
    std::vector<char32_t> out(1 + rng_() % 3);
    for (char32_t& c : out) c = kEditChars[rng_() % std::size(kEditChars)];
    return out;
  }
  std::mt19937 rng_;
};

// The diff finds each side's change exactly as planned (not shifted along a
// run of equal characters), so the property speaks about the planned edits.
bool diff_finds(const std::vector<char32_t>& base, const Edit<char32_t>& edit) {
  auto edits = diff_tokens(base, apply_edit(base, edit));
  return edits.size() == 1 && edits[0] == edit;
}

// Runs `check` on planned edit pairs until `wanted` of them were found by the
// diff as planned; fails when too few could be checked.
template <typename Check>
void for_planned_edits(uint32_t seed, Placement placement, size_t max_length, int wanted, Check check) {
  CharEdits edits(seed);
  int checked = 0;
  for (int round = 0; round < wanted * 20 && checked < wanted; ++round) {
    std::vector<char32_t> base = edits.text(0, max_length);
    auto pair = edits.plan(base, placement);
    if (!pair || !diff_finds(base, pair->local) || !diff_finds(base, pair->current)) continue;
    ++checked;
    check(base, *pair);
  }
  ASSERT_EQ(checked, wanted) << "too few planned edits survived the diff";
}

TEST(MergeProperty, EditsApartOrTouchingAreBothApplied) {
  for (Placement placement : {Placement::Apart, Placement::Touching}) {
    for_planned_edits(7 + static_cast<uint32_t>(placement), placement, 40, 400,
                      [&](const std::vector<char32_t>& base, const EditPair& pair) {
                        const bool local_first = pair.local.start < pair.current.start;
                        auto expected = local_first ? apply_both(base, pair.local, pair.current)
                                                    : apply_both(base, pair.current, pair.local);
                        auto local = apply_edit(base, pair.local), current = apply_edit(base, pair.current);
                        ASSERT_EQ(merge_tokens(base, local, current), expected)
                            << "placement " << static_cast<int>(placement) << " base " << utf8(base) << " local " << utf8(local) << " current " << utf8(current);
                        ASSERT_EQ(merge_text(utf8(base), utf8(local), utf8(current)), utf8(expected))
                            << "placement " << static_cast<int>(placement) << " base " << utf8(base) << " local " << utf8(local) << " current " << utf8(current);
                      });
  }
}

TEST(MergeProperty, OnAClashTheStoredSideWinsWhole) {
  for (Placement placement : {Placement::Overlapping, Placement::SameInsertionPoint}) {
    for_planned_edits(11 + static_cast<uint32_t>(placement), placement, 40, 400,
                      [&](const std::vector<char32_t>& base, const EditPair& pair) {
                        auto local = apply_edit(base, pair.local), current = apply_edit(base, pair.current);
                        if (local == current) return;
                        ASSERT_EQ(merge_text(utf8(base), utf8(local), utf8(current)), utf8(current))
                            << "placement " << static_cast<int>(placement) << " base " << utf8(base) << " local "
                            << utf8(local) << " current " << utf8(current);
                      });
  }
}

// Texts too long for the character merge merge line by line. Each side
// changes a line near one end, so the middles stay above the character bound;
// in between, a line changed on each side (apart or next to each other) keeps
// both, and the same line changed on both sides keeps the stored one.
TEST(MergeProperty, LongTextsMergeChangedLines) {
  std::mt19937 rng(29);
  auto random_line = [&] {
    std::vector<char32_t> chars(20 + rng() % 20);
    for (char32_t& c : chars) c = kTextChars[rng() % 4];  // no line feeds inside a line
    return utf8(chars) + "\n";
  };
  auto join = [](const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line;
    return out;
  };
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> base(80);
    for (std::string& line : base) line = random_line();
    std::vector<std::string> local = base, current = base;
    local[2] = "local near the start é\n";
    current[77] = "current near the end 中\n";
    size_t a = 10 + rng() % 30, gap = round % 3;  // 0: the same line, 1: next lines, 2 and more: apart
    size_t b = gap < 2 ? a + gap : a + 2 + rng() % 20;
    local[a] = "local " + std::to_string(round) + " ж\n";
    current[b] = "current " + std::to_string(round) + " 🎵\n";
    std::vector<std::string> expected = current;
    expected[2] = local[2];
    if (a != b) expected[a] = local[a];
    EXPECT_EQ(merge_text(join(base), join(local), join(current)), join(expected)) << "round " << round;
  }
}

// Note-like objects where each side changes some members: a member changed on
// one side takes that change, a member changed differently on both takes the
// stored side, and a member set to null on the winning side disappears.
TEST(MergeProperty, MembersChangedOnBothSidesTakeTheStoredValue) {
  std::mt19937 rng(31);
  static const char* kKeys[] = {"title", "links", "hotkey", "relatesTo", "version", "pinned", "data"};
  auto scalar = [&]() -> Value {
    switch (rng() % 5) {
      case 0: return nullptr;
      case 1: return static_cast<int>(rng() % 4);
      case 2: return std::string(1 + rng() % 2, static_cast<char>('a' + rng() % 3));
      case 3: return Value::array({static_cast<int>(rng() % 2), "x"});
      default: return rng() % 2 == 0;
    }
  };
  for (int round = 0; round < 2000; ++round) {
    Value base = Value::object(), local, current;
    for (const char* key : kKeys) {
      if (rng() % 3 != 0) base[key] = scalar();
    }
    local = base;
    current = base;
    Value expected = base;
    for (const char* key : kKeys) {
      Value b = base.contains(key) ? base[key] : Value();
      bool local_changes = rng() % 2 == 0, current_changes = rng() % 2 == 0;
      Value l = local_changes ? scalar() : b, c = current_changes ? scalar() : b;
      if (l.is_null()) local.erase(key); else local[key] = l;
      if (c.is_null()) current.erase(key); else current[key] = c;
      Value winner = json::same(l, b) ? c : json::same(c, b) ? l : c;
      if (winner.is_null()) expected.erase(key); else expected[key] = winner;
    }
    Value merged = merge_value(base, local, current, "");
    ASSERT_TRUE(json::same(merged, expected))
        << "base " << base.dump() << "\nlocal " << local.dump() << "\ncurrent " << current.dump() << "\ngot "
        << merged.dump();
  }
}

// Whatever the three inputs (any bytes, any size around both bounds, any JSON
// shape), the merge returns a result and never throws.
TEST(MergeProperty, AnyInputOfAnySizeMergesWithoutThrowing) {
  std::mt19937 rng(37);
  auto bytes = [&](size_t length, unsigned alphabet) {
    std::string out(length, '\0');
    for (char& c : out) c = static_cast<char>(alphabet == 256 ? rng() % 256 : "ab\n\xc3\xa9\xff"[rng() % alphabet]);
    return out;
  };
  const size_t sizes[] = {0, 1, 2, 3, 7, 40, 999, 1001, 1500, 4000};
  for (int round = 0; round < 300; ++round) {
    unsigned alphabet = round % 3 == 0 ? 256 : 2 + rng() % 4;
    std::string base = bytes(sizes[rng() % std::size(sizes)], alphabet);
    std::string local = bytes(sizes[rng() % std::size(sizes)], alphabet);
    std::string current = bytes(sizes[rng() % std::size(sizes)], alphabet);
    if (rng() % 2 == 0) local = base.substr(0, base.size() / 2) + local.substr(0, 3) + base.substr(base.size() / 2);
    if (rng() % 2 == 0 && !base.empty()) current = std::string(base).erase(base.size() / 3, 1);
    std::string merged;
    ASSERT_NO_THROW(merged = merge_text(base, local, current))
        << base.size() << " " << local.size() << " " << current.size();
    // A merge never makes up bytes that no side holds.
    for (char c : merged) {
      ASSERT_TRUE(base.find(c) != std::string::npos || local.find(c) != std::string::npos ||
                  current.find(c) != std::string::npos);
    }
  }
  for (int round = 0; round < 2000; ++round) {
    static const char* kPaths[] = {"", "tags", "tasks", "images", "mediaRefs", "text", "item"};
    Value base = random_value(rng, 0), local = random_value(rng, 0), current = random_value(rng, 0);
    ASSERT_NO_THROW(merge_value(base, local, current, kPaths[rng() % std::size(kPaths)]))
        << base.dump() << " " << local.dump() << " " << current.dump();
  }
}

}  // namespace
}  // namespace quillet::store::durable
