/*
 * Tests the JSON reader and writer. parse builds a Node tree that keeps repeated keys and each
 * number's kind, while parse_value builds a Value tree directly, and most reader tests run the
 * same text through both to show they agree on results and errors. The writer tests cover
 * append_number, append_escaped and the pretty TextWriter. same() compares Value trees strictly.
 */
#include "json/node.h"
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillet::json {
namespace {

TEST(ParserTest, SyntaxErrorsNameTheFaultAndItsPosition) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\":1}\n\n  x", "trailing characters at line 3 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
  };
  // Both parsers must give the same display() text, position included. A change to one reader's
  // error handling must be made in the other too.
  for (const auto& c : cases) {
    auto node = parse(c.text);
    ASSERT_FALSE(node) << c.text;
    EXPECT_EQ(node.error().display(), c.error) << c.text;
    auto value = parse_value(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error().display(), c.error) << c.text;
  }
}

// Depth 128 parses and 129 fails, for arrays, objects and the two taking turns. Only the message
// is compared for the refusals, not a position.
TEST(ParserTest, NestingDeeperThan128IsRefused) {
  auto arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto objects = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({"k":)";
    return text + "0" + std::string(depth, '}');
  };
  // Closers are inserted at the front so they mirror the openers. For depth 3 the text is
  // {"k":[{"k":0}]}.
  auto mixed = [](int depth) {  // objects and arrays taking turns
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += i % 2 == 0 ? R"({"k":)" : "[";
      close.insert(close.begin(), i % 2 == 0 ? '}' : ']');
    }
    return open + "0" + close;
  };
  // Unary plus turns each capture-free lambda into a plain function pointer, so the three share
  // one type in the initializer list.
  for (auto nested : {+arrays, +objects, +mixed}) {
    EXPECT_TRUE(parse(nested(128))) << nested(128);
    EXPECT_TRUE(parse_value(nested(128))) << nested(128);
    auto node = parse(nested(129));
    ASSERT_FALSE(node) << nested(129);
    EXPECT_EQ(node.error().message, "recursion limit exceeded");
    auto value = parse_value(nested(129));
    ASSERT_FALSE(value) << nested(129);
    EXPECT_EQ(value.error().message, "recursion limit exceeded");
  }
}

// The second argument of parse_value caps the count of values. An object counts itself and its
// member values but not its keys: {"a":1,"b":"x"} is three, so a cap of 3 passes and 2 fails.
TEST(ParserTest, AValueBudgetRefusesLargerTextsBeforeBuildingThem) {
  // Every value counts, containers and their members alike: [0,[1]] holds four.
  EXPECT_TRUE(parse_value("[0,[1]]", 4));
  auto over = parse_value("[0,[1]]", 3);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "too many values");
  EXPECT_TRUE(parse_value(R"({"a":1,"b":"x"})", 3));
  EXPECT_FALSE(parse_value(R"({"a":1,"b":"x"})", 2));
}

// Integers that fit int64 are Int, larger ones up to 18446744073709551615 are UInt, and
// 18446744073709551616 becomes Float. A fraction or exponent always gives Float, even for 1.0,
// while -0 stays Int.
TEST(ParserTest, NumbersKeepTheirKind) {
  auto node = parse("[0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615, "
                    "18446744073709551616, 1.0, 1e3, -0]")
                  .value();
  using K = Node::Kind;
  K kinds[] = {K::Int, K::Int, K::Int, K::Int, K::UInt, K::Float, K::Float, K::Float, K::Int};
  ASSERT_EQ(node.items.size(), std::size(kinds));
  for (size_t i = 0; i < node.items.size(); ++i) EXPECT_EQ(node.items[i].kind, kinds[i]) << i;
  EXPECT_EQ(node.items[3].integer, INT64_MIN);
}

// Values too small for a double become zero with their sign kept. 5e-324 still reads as itself.
TEST(ParserTest, NumbersBelowTheSmallestDoubleReadAsZero) {
  struct Case {
    std::string text;
    double expected;
  } cases[] = {
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       0.0},
      {"123e-500", 0.0},
      {"5e-324", 5e-324},
  };
  for (const auto& c : cases) {
    auto node = parse(c.text);
    ASSERT_TRUE(node) << c.text << ": " << node.error().display();
    EXPECT_EQ(node->kind, Node::Kind::Float) << c.text;
    EXPECT_EQ(node->number, c.expected) << c.text;
    // The signbit check is needed because -0.0 == 0.0 is true, so the equality above cannot tell
    // the signs apart.
    EXPECT_EQ(std::signbit(node->number), std::signbit(c.expected)) << c.text;
  }
  // Overflow is judged on the whole value, not the written exponent: 0.001e312 and 1000e306 both
  // equal 1e309 and are refused.
  for (std::string text : {"1e400", "-1e400", "0.001e312", "1000e306"}) {
    auto node = parse(text);
    ASSERT_FALSE(node) << text;
    EXPECT_EQ(node.error().message, "number out of range") << text;
  }
}

TEST(ParserTest, StringsDecodeEscapesAndSurrogatePairs) {
  auto node = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")").value();
  EXPECT_EQ(node.text, "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_FALSE(parse(R"("\udc00")"));
  EXPECT_FALSE(parse(R"("\ud83dx")"));
}

// The Node keeps all three members in order, while the Value keeps one entry per key holding the
// last value.
TEST(ParserTest, RepeatedKeysStayInTheNodeAndTheValueKeepsTheLast) {
  auto node = parse(R"({"a":1,"b":2,"a":3})").value();
  ASSERT_EQ(node.members.size(), 3u);
  auto value = parse_value(R"({"a":1,"b":2,"a":3})").value();
  EXPECT_EQ(to_text(value), R"({"a":3,"b":2})");
  // A repeated key's earlier value leaves nothing behind in the later one.
  EXPECT_EQ(to_text(parse_value(R"({"a":{"x":[1,2]},"a":{"y":true}})").value()), R"({"a":{"y":true}})");
  EXPECT_EQ(to_text(parse_value(R"({"a":[1,2],"a":[3]})").value()), R"({"a":[3]})");
}

// Every value's kind, depth first, so two trees of equal content but another
// number kind somewhere (signed against unsigned) differ.
std::string kinds(const Value& value) {
  // The type's number leads, and each child's kinds follow in parentheses, so the nesting shows in
  // the string.
  std::string out = std::to_string(static_cast<int>(value.type()));
  for (const auto& item : value) {
    if (value.is_structured()) out += "(" + kinds(item) + ")";
  }
  return out;
}

// Each text is read both ways: directly with parse_value, and through a Node with to_value. same()
// and kinds() must agree for both, which covers number kinds that same() would not separate.
TEST(ParserTest, TheValueTreeIsTheOneConvertedFromTheDocument) {
  const char* const texts[] = {
      R"({"b":[0,-1,18446744073709551615,1.5e3,-0,true,false,null],"a":{"c":"\u00e9\ud83d\ude00 t\n"},"":{}})",
      R"([[],{},[{}],"",-9223372036854775808,18446744073709551616])",
      " \n\t\"x\" \n",
      "1e-400",
  };
  for (const char* text : texts) {
    auto direct = parse_value(text);
    ASSERT_TRUE(direct) << text << ": " << direct.error().display();
    Value converted = to_value(parse(text).value());
    EXPECT_TRUE(same(*direct, converted)) << text;
    EXPECT_EQ(kinds(*direct), kinds(converted)) << text;
  }
  // Reading [1,18446744073709551615,1.0] must give signed, unsigned and float values, matching a
  // tree built from int64_t, uint64_t and double.
  EXPECT_EQ(kinds(parse_value("[1,18446744073709551615,1.0]").value()),
            kinds(Value::array({Value(int64_t{1}), Value(uint64_t{18446744073709551615u}), Value(1.0)})));
}

// Numbers use their shortest round-trip digits, and integral values get ".0". Plain notation runs
// up to 1e15 and 1e16 switches to an exponent. Small values stay plain down to 1e-5, with 1e-6
// taking an exponent. Infinity is written as null.
TEST(WriterTest, NumbersInShortestFormWithAFraction) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0.0, "0.0"},        {3.0, "3.0"},      {2.5, "2.5"},        {-1.0, "-1.0"},
               {0.1, "0.1"},        {1e15, "1000000000000000.0"}, {1e16, "1e16"},
               {1.5e-7, "1.5e-7"},  {0.0001, "0.0001"}, {1e-5, "0.00001"}, {1e-6, "1e-6"},   {123.456, "123.456"},
               {1.7976931348623157e308, "1.7976931348623157e308"},
               {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& c : cases) {
    std::string out;
    append_number(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

TEST(WriterTest, EscapesOnlyWhatJsonRequires) {
  std::string out;
  append_escaped(out, "q\"b\\/\x01\x1f\n\t\xc3\xa9");
  EXPECT_EQ(out, "\"q\\\"b\\\\/\\u0001\\u001f\\n\\t\xc3\xa9\"");
}

// Plain text is scanned in blocks of eight bytes, its last bytes as one
// block: in a text of every length, a character to escape is found at every
// offset, and the neighbours of those characters (and bytes of 0x80 and
// above) are never escaped.
TEST(WriterTest, EscapesAtEveryOffsetOfTextsOfEveryLength) {
  // The 24 bytes are three full blocks, so the prefixes of length 0 to 24 cover every remainder.
  // They include the bytes next to `"` and `\`, space just above the control range, 0x7f and high
  // bytes, none of which may be escaped.
  const std::string whole = " !#[]~\x7f\x80\xc3\xa9\xff abcdefgh0123";
  struct Case {
    char c;
    const char* escaped;
  } cases[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x1f', "\\u001f"}, {'\0', "\\u0000"}};
  for (size_t size = 0; size <= whole.size(); ++size) {
    const std::string plain = whole.substr(0, size);
    std::string out;
    append_escaped(out, plain);
    EXPECT_EQ(out, '"' + plain + '"') << size;
    for (const Case& c : cases) {
      for (size_t at = 0; at < plain.size(); ++at) {
        std::string text = plain;
        text[at] = c.c;
        out.clear();
        append_escaped(out, text);
        // Only the one replaced byte may change in the output; the bytes around it are copied as
        // they are.
        EXPECT_EQ(out, '"' + plain.substr(0, at) + c.escaped + plain.substr(at + 1) + '"') << size << " " << at;
      }
    }
  }
}

// With pretty set to true, each member goes on its own line with two-space indent and ": " after
// the key. Empty containers stay "[]" and "{}", including one written through value().
TEST(WriterTest, PrettyFormLaysOutOneMemberPerLine) {
  std::string out;
  TextWriter w(out, true);
  w.begin_object();
  w.key("a");
  w.integer(1);
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("list");
  w.begin_array();
  w.string("x");
  w.value(Value::object());
  w.end_array();
  w.end_object();
  EXPECT_EQ(out, "{\n  \"a\": 1,\n  \"empty\": [],\n  \"list\": [\n    \"x\",\n    {}\n  ]\n}");
}

// same() tells Int from Float but not Int from UInt of equal value. Object member order does not
// matter to it.
TEST(ValueTest, StrictEqualityTellsIntegersFromFloats) {
  EXPECT_FALSE(same(Value(1), Value(1.0)));
  EXPECT_TRUE(same(Value(1), Value(1u)));
  EXPECT_TRUE(same(parse_value(R"({"a":[1,"x"],"b":null})").value(),
                   parse_value(R"({"b":null,"a":[1,"x"]})").value()));
  EXPECT_FALSE(same(parse_value(R"({"a":[1]})").value(), parse_value(R"({"a":[1.0]})").value()));
}

}  // namespace
}  // namespace quillet::json
