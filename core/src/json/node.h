#pragma once
// A parsed JSON document that keeps what record readers need and a value tree
// loses: members in input order (repeated keys included) and, for text, the
// position where each value ends.
#include "json/error.h"
#include "json/value.h"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::json {

struct Member;

struct Node {
  enum class Kind : uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;       // Kind::Int
  uint64_t uinteger = 0;     // Kind::UInt: integers above the signed 64-bit range
  double number = 0;         // Kind::Float
  std::string text;          // Kind::String
  std::vector<Node> items;   // Kind::Array
  std::vector<Member> members;  // Kind::Object, in input order
  Position end;              // just after the value; unknown for a value tree

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool from_text() const { return end.known(); }
};

struct Member {
  std::string key;
  Position key_end;
  Node value;
};

// Nesting deeper than this is refused ("recursion limit exceeded").
inline constexpr int kMaxDepth = 128;

// Parses exactly one JSON value with only white space around it.
tl::expected<Node, Error> parse(std::string_view text);

// Parses text straight into a value tree; a repeated key keeps its last value.
tl::expected<Value, Error> parse_value(std::string_view text);
// The same, refusing a text of more than `max_values` values ("too many
// values"), so that what the tree costs is bounded before it is built.
tl::expected<Value, Error> parse_value(std::string_view text, size_t max_values);

// Conversions between the two forms. to_value keeps the last of repeated keys.
Node node_from_value(const Value& value);
Value to_value(const Node& node);
Value to_value(Node&& node);

}  // namespace quillet::json
