/*
 * Tests the record reader. read_fields and read_struct bind JSON members to C++ fields described
 * with field, required, positional and also_as. Records are read from positioned text with
 * read_text or from a Value tree with read_value, whose errors carry no position, and are written
 * back through write_to by record_to_text or record_to_value. Sample and Keys are test records
 * that exercise these paths.
 */
#include "json/read.h"
#include "json/record.h"
#include "json/writer.h"

#include <gtest/gtest.h>

namespace quillet::json {
namespace {

// A small record with the usual mix: required, defaulted and optional fields,
// an array form, and kept unknown keys.
struct Sample {
  std::string id;
  int32_t size = 0;
  std::optional<std::string> title;
  std::vector<std::string> tags;
  std::map<std::string, Value> extra;

  // The true flag together with &out.extra keeps unknown keys in extra. The field order id, size,
  // title, tags also fixes the array form, so an array reads into four positions.
  static Status read_node(const Node& node, Sample& out) {
    return read_fields(node, StructShape{"Sample", true, &out.extra}, required("id", out.id),
                       field("size", out.size), field("title", out.title), field("tags", out.tags));
  }
  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    member(w, "id", id);
    member(w, "size", size);
    // member_if leaves title out when the optional is empty. An engaged empty string is still
    // written.
    member_if(w, "title", title);
    member(w, "tags", tags);
    w.end_object();
  }
};

// Positions point at the last byte read. For the duplicate, column 14 is the closing quote of the
// second "id". The text reader stops after four array elements, so the fifth value (column 16) is
// reported as trailing characters.
TEST(ReadTest, ErrorsOfTheRecordReader) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"size":1})", "missing field `id` at line 1 column 10"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":"a","size":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 27"},
      {R"({"id":"a","size":1.5})",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 20"},
      {R"({"id":"a","tags":null})", "invalid type: null, expected a sequence at line 1 column 21"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {R"([])", "invalid length 0, expected struct Sample with 4 elements at line 1 column 2"},
      {R"(["a",1,null,[],5])", "trailing characters at line 1 column 16"},
  };
  for (const auto& c : cases) {
    auto r = read_text<Sample>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.error) << c.text;
  }
}

TEST(ReadTest, NullIsAbsentForOptionalsAndUnknownKeysKeepTheLastValue) {
  // "Id" is a different key from "id", so extra holds z and Id. The second z replaces the first.
  auto r = read_text<Sample>(R"({"z":1,"id":"a","title":null,"z":{"b":1,"a":2},"Id":3})").value();
  EXPECT_EQ(r.id, "a");
  EXPECT_FALSE(r.title);
  EXPECT_TRUE(r.tags.empty());
  ASSERT_EQ(r.extra.size(), 2u);
  // to_text writes the Value's keys in sorted order, whatever order they had in the text.
  EXPECT_EQ(to_text(r.extra.at("z")), R"({"a":2,"b":1})");
}

// Missing trailing elements take their defaults. The Value reader reports a surplus fifth element
// as a length error, where the text reader reports trailing characters.
TEST(ReadTest, ArrayFormFillsMissingTrailingValuesWithDefaults) {
  auto r = read_text<Sample>(R"(["a", 3])").value();
  EXPECT_EQ(r.id, "a");
  EXPECT_EQ(r.size, 3);
  auto surplus = read_value<Sample>(parse_value(R"(["a",1,null,[],5])").value());
  ASSERT_FALSE(surplus);
  EXPECT_EQ(surplus.error().display(), "invalid length 5, expected fewer elements in array");
}

// positional() lets a field be left out of an object but still requires its slot in an array. Here
// ["a"] fails for expecting 2 elements, while null in that slot leaves the optional empty.
TEST(ReadTest, PositionalFieldsMayBeMissingByKeyButNotByPosition) {
  struct Pair {
    std::string id;
    std::optional<Value> base;
    static Status read_node(const Node& node, Pair& out) {
      return read_fields(node, StructShape{"Pair"}, required("id", out.id),
                         positional(field("base", out.base)));
    }
  };
  EXPECT_TRUE(read_text<Pair>(R"({"id":"a"})"));
  EXPECT_FALSE(read_text<Pair>(R"(["a",null])").value().base);
  auto short_array = read_text<Pair>(R"(["a"])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message, "invalid length 1, expected struct Pair with 2 elements");
}

// The alias "rev" fills the same field as "revision". Giving both counts as a repeat, and the
// error names the field's main key.
TEST(ReadTest, AnAliasSelectsTheSameFieldAndCountsAsARepeat) {
  struct Rev {
    int32_t revision = 0;
    static Status read_node(const Node& node, Rev& out) {
      return read_fields(node, StructShape{"Rev"}, also_as("rev", field("revision", out.revision)));
    }
  };
  EXPECT_EQ(read_text<Rev>(R"({"rev":3})").value().revision, 3);
  auto both = read_text<Rev>(R"({"rev":3,"revision":4})");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message, "duplicate field `revision`");
}

// Keys that share a start, differ only in length or case, or agree in the
// characters a field table hashes; an alias, an alias that repeats an earlier
// key, and the empty key. Read with and without a field table.
template <bool Indexed>
struct Keys {
  int32_t a = 0, ab = 0, abc = 0, ba = 0, x = 0, z = 0, empty = 0, apbc = 0, aqbc = 0;
  std::map<std::string, Value> extra;

  template <typename N>
  static Status read_node(const N& node, Keys& out) {
    // The alias "a" on z repeats the key of field a. The test cases show that key fills a and not
    // z. Field abc is required.
    Field fields[] = {field("a", out.a),       field("ab", out.ab),     required("abc", out.abc),
                      field("ba", out.ba),     also_as("xy", field("x", out.x)),
                      also_as("a", field("z", out.z)), field("", out.empty), field("apbc", out.apbc),
                      field("aqbc", out.aqbc)};
    // With Indexed false the shape gets no index, and read_struct tries the fields one by one;
    // both ways must give the same result.
    static const FieldIndex index(fields);
    return read_struct(node, StructShape{"Keys", true, &out.extra, Indexed ? &index : nullptr}, fields);
  }
  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    // Kept unknown keys are written first, then the nonzero fields in table order. That is why
    // expected texts end with keys such as "abc" and "".
    for (const auto& [key, value] : extra) member(w, key, value);
    for (auto [key, value] : {std::pair{"a", a}, {"ab", ab}, {"abc", abc}, {"ba", ba}, {"x", x}, {"z", z},
                              {"", empty}, {"apbc", apbc}, {"aqbc", aqbc}}) {
      if (value != 0) member(w, key, value);
    }
    w.end_object();
  }
};

// The keys share starts, differ in length or case, or differ only in middle characters (apbc,
// aqbc, arbc). Each must land on the same field, or the same error, with and without the index.
TEST(ReadTest, AFieldTableFindsTheSameFieldsAsTryingEach) {
  struct Case {
    std::string text;
    std::string read;  // the record written back, or the error
    bool same_key_twice = false;  // which a value tree cannot hold
  } cases[] = {
      {R"({"abc":1,"a":2,"ab":3,"ba":4})", R"({"a":2,"ab":3,"abc":1,"ba":4})"},
      {R"({"abc":1,"abcd":5,"b":6,"aa":7,"A":8,"AB":9,"":10})",
       R"({"A":8,"AB":9,"aa":7,"abcd":5,"b":6,"abc":1,"":10})"},
      {R"({"abc":1,"arbc":9,"aqbc":2,"apbc":3,"apb":4})", R"({"apb":4,"arbc":9,"abc":1,"apbc":3,"aqbc":2})"},
      {R"({"abc":1,"xy":2,"z":3})", R"({"abc":1,"x":2,"z":3})"},
      {R"({"abc":1,"x":1,"xy":2})", "duplicate field `x`"},
      {R"({"abc":1,"a":1,"ab":2,"ab":3})", "duplicate field `ab`", true},
      {R"({"a":1,"ab":2})", "missing field `abc`"},
      {R"({"abc":"1"})", "invalid type: string \"1\", expected i32"},
      {R"([1,2,3])", R"({"a":1,"ab":2,"abc":3})"},
  };
  auto outcome = [](const auto& read) {
    return read ? record_to_text(*read).value() : read.error().message;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_text<Keys<true>>(c.text)), c.read) << c.text;
    EXPECT_EQ(outcome(read_text<Keys<false>>(c.text)), c.read) << c.text;
    // parse_value keeps only the last of a repeated key, so the duplicate-key case cannot be
    // checked through a Value.
    if (c.same_key_twice) continue;
    const Value value = parse_value(c.text).value();
    EXPECT_EQ(outcome(read_value<Keys<true>>(value)), c.read) << c.text;
    EXPECT_EQ(outcome(read_value<Keys<false>>(value)), c.read) << c.text;
  }
}

// The message matches the text reader's but has no "at line" suffix.
TEST(ReadTest, ValueErrorsCarryNoPosition) {
  auto r = read_value<Sample>(parse_value(R"({"size":1})").value());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "missing field `id`");
}

// record_to_text follows write_to's order. The Value path writes keys sorted, which puts tags
// before title.
TEST(ReadTest, TextAndValueWritersAgree) {
  Sample s{"a", 2, "", {"x"}, {}};
  EXPECT_EQ(record_to_text(s).value(), R"({"id":"a","size":2,"title":"","tags":["x"]})");
  EXPECT_EQ(to_text(record_to_value(s).value()), R"({"id":"a","size":2,"tags":["x"],"title":""})");
  EXPECT_EQ(record_to_text(s, true).value(),
            "{\n  \"id\": \"a\",\n  \"size\": 2,\n  \"title\": \"\",\n  \"tags\": [\n    \"x\"\n  ]\n}");
}

}  // namespace
}  // namespace quillet::json
