/*
 * Parses JSON text by recursive descent into either a Node, which keeps members in input order,
 * repeated keys and end positions, or a Value tree built directly, which keeps the last of
 * repeated keys. Parser is a template over the output, and only the overloaded set_, start_,
 * next_item and mark_end helpers and the two key_and_value overloads differ between the forms, so
 * grammar and messages are shared. One cursor walks the text while line and line start are tracked
 * for error positions, and inner steps return false after storing the error, which document()
 * hands back. Nesting is capped at kMaxDepth, and an optional budget bounds how many values are
 * made.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/utf8.h"
#include "json/node.h"

namespace quillet::json {
namespace {

using base::append_utf8;

// Whether a number literal that does not fit a double is below the smallest
// one (1e-400) rather than above the largest (1e400): its first significant
// digit stands right of the decimal point once the exponent is applied.
bool below_smallest_double(std::string_view literal) {
  // A worked case: 0.0001e-400 has no significant integer digit, the three fraction zeros take
  // magnitude to -3 before the 1, and the exponent brings it to -403, so it is below; 123e400
  // gives 3 + 400 = 403, above.
  if (!literal.empty() && literal.front() == '-') literal.remove_prefix(1);
  int64_t magnitude = 0;  // decimal exponent of the first significant digit, plus one
  size_t i = 0;
  bool significant = false;
  for (; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i) {
    if (literal[i] != '0') significant = true;
    if (significant) ++magnitude;
  }
  if (i < literal.size() && literal[i] == '.') {
    for (++i; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i) {
      if (significant) continue;
      if (literal[i] != '0') significant = true;
      else --magnitude;
    }
  }
  // A literal with no nonzero digit has no first significant digit and counts as below, so it
  // reads as zero.
  if (!significant) return true;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    bool minus = i < literal.size() && literal[i] == '-';
    if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) ++i;
    int64_t exponent = 0;
    for (; i < literal.size(); ++i) {
      // The cap keeps exponent * 10 from overflowing on a very long exponent; every remaining
      // character is taken as a digit, which holds for the literals number() passes in.
      exponent = std::min<int64_t>(exponent * 10 + (literal[i] - '0'), 1'000'000'000);
    }
    magnitude += minus ? -exponent : exponent;
  }
  // For 1e-400 the magnitude is 1 - 400 = -399; zero or less means the first significant digit
  // lies right of the decimal point.
  return magnitude <= 0;
}

// What the parser writes into: a Node keeps input order, repeated keys and
// end positions; a Value is built directly, without a Node in between, and
// keeps the last of repeated keys.
void set_null(Node& out) { out.kind = Node::Kind::Null; }
// The Value overloads replace the whole value, so writing into a slot that already held something,
// as a repeated key does, leaves nothing of the old one.
void set_null(Value& out) { out = nullptr; }
void set_bool(Node& out, bool b) {
  out.kind = Node::Kind::Bool;
  out.boolean = b;
}
void set_bool(Value& out, bool b) { out = b; }
void set_int(Node& out, int64_t n) {
  out.kind = Node::Kind::Int;
  out.integer = n;
}
void set_int(Value& out, int64_t n) { out = n; }
void set_uint(Node& out, uint64_t n) {
  out.kind = Node::Kind::UInt;
  out.uinteger = n;
}
void set_uint(Value& out, uint64_t n) { out = n; }
void set_float(Node& out, double d) {
  out.kind = Node::Kind::Float;
  out.number = d;
}
void set_float(Value& out, double d) { out = d; }
std::string& start_string(Node& out) {
  out.kind = Node::Kind::String;
  return out.text;
}
std::string& start_string(Value& out) {
  out = Value::string_t();
  return out.get_ref<Value::string_t&>();
}
void start_array(Node& out) { out.kind = Node::Kind::Array; }
void start_array(Value& out) { out = Value::array(); }
Node& next_item(Node& out) { return out.items.emplace_back(); }
Value& next_item(Value& out) { return out.get_ref<Value::array_t&>().emplace_back(); }
void start_object(Node& out) { out.kind = Node::Kind::Object; }
void start_object(Value& out) { out = Value::object(); }
void mark_end(Node& out, Position end) { out.end = end; }
// A value tree carries no positions, so the end is dropped.
void mark_end(Value&, Position) {}

class Parser {
 public:
  // Each value takes at least one byte of text, so the SIZE_MAX default can't be used up, leaving
  // parse and the one-argument parse_value unbounded in effect.
  explicit Parser(std::string_view text, size_t max_values = SIZE_MAX) : s_(text), values_left_(max_values) {}

  template <typename Out>
  tl::expected<Out, Error> document() {
    Out root;
    if (!value(root, 0)) return tl::unexpected(std::move(error_));
    skip_space();
    if (pos_ < s_.size()) return fail_peek("trailing characters");
    return root;
  }

 private:
  // Position after the characters read so far.
  Position here() const {
    return {line_, static_cast<uint32_t>(pos_ - line_start_)};
  }
  // Position that counts the character about to be read.
  Position at_peek() const {
    return {line_, static_cast<uint32_t>(pos_ + 1 - line_start_)};
  }
  tl::unexpected<Error> fail_at(std::string message, Position at) {
    error_ = Error{std::move(message), at};
    return tl::unexpected(error_);
  }
  tl::unexpected<Error> fail_peek(std::string message) { return fail_at(std::move(message), at_peek()); }
  tl::unexpected<Error> fail_here(std::string message) { return fail_at(std::move(message), here()); }
  bool failed(std::string message, Position at) {
    error_ = Error{std::move(message), at};
    return false;
  }

  void skip_space() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      // Only here do lines advance; a raw newline inside a string is refused as a control
      // character, so newlines occur only between tokens.
      if (c == '\n') {
        ++pos_;
        ++line_;
        line_start_ = pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else {
        break;
      }
    }
  }

  template <typename Out>
  bool value(Out& out, int depth) {
    // Each value, whether root, item or member value, takes one from the budget before it is read,
    // and keys take none. With max_values 2, "[1,2]" spends one on the array and one on the 1,
    // then fails with too many values at the 2, column 4.
    skip_space();
    if (pos_ >= s_.size()) return failed("EOF while parsing a value", here());
    if (values_left_ == 0) return failed("too many values", at_peek());
    --values_left_;
    char c = s_[pos_];
    switch (c) {
      case 'n':
        if (!literal("null")) return false;
        set_null(out);
        break;
      case 't':
        if (!literal("true")) return false;
        set_bool(out, true);
        break;
      case 'f':
        if (!literal("false")) return false;
        set_bool(out, false);
        break;
      case '"':
        ++pos_;
        if (!string(start_string(out))) return false;
        break;
      case '[':
        // Depth counts the brackets open around a value, the root being at 0, so 128 nested levels
        // are accepted and a 129th opening bracket fails; the check comes before the bracket is
        // consumed, so the position names it.
        if (depth + 1 > kMaxDepth) return failed("recursion limit exceeded", at_peek());
        ++pos_;
        if (!array(out, depth + 1)) return false;
        break;
      case '{':
        if (depth + 1 > kMaxDepth) return failed("recursion limit exceeded", at_peek());
        ++pos_;
        if (!object(out, depth + 1)) return false;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (!number(out)) return false;
        } else {
          return failed("expected value", at_peek());
        }
    }
    mark_end(out, here());
    return true;
  }

  // Matched one character at a time: "nul" at the end of the text fails as EOF, while "nulx" fails
  // as expected ident at the x.
  bool literal(std::string_view word) {
    for (char expected : word) {
      if (pos_ >= s_.size()) return failed("EOF while parsing a value", here());
      if (s_[pos_] != expected) return failed("expected ident", at_peek());
      ++pos_;
    }
    return true;
  }

  template <typename Out>
  bool number(Out& out) {
    size_t start = pos_;
    bool negative = false;
    if (s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (!digit()) {
      if (pos_ >= s_.size()) return failed("EOF while parsing a value", here());
      return failed("invalid number", at_peek());
    }
    bool integral = true;
    bool overflow = false;
    uint64_t magnitude = 0;
    // A leading 0 stands alone: "01" is refused at the 1, while "0.5" and "0e3" go on.
    if (s_[pos_] == '0') {
      ++pos_;
      if (digit()) return failed("invalid number", at_peek());
    } else {
      while (digit()) {
        unsigned d = static_cast<unsigned>(s_[pos_] - '0');
        // Sets overflow once magnitude * 10 + d would pass UINT64_MAX; the magnitude may wrap
        // after that, but it is only used while overflow is clear.
        if (magnitude > (UINT64_MAX - d) / 10) overflow = true;
        magnitude = magnitude * 10 + d;
        ++pos_;
      }
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (!digit()) {
        if (pos_ >= s_.size()) return failed("EOF while parsing a value", here());
        return failed("invalid number", at_peek());
      }
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit()) {
        if (pos_ >= s_.size()) return failed("EOF while parsing a value", here());
        return failed("invalid number", at_peek());
      }
      while (digit()) ++pos_;
    }
    // Integers choose their kind by range: 9223372036854775807 is Int and 9223372036854775808 is
    // UInt. "-0" has magnitude 0 and reads as the integer 0.
    if (integral && !overflow) {
      if (!negative) {
        if (magnitude <= static_cast<uint64_t>(INT64_MAX)) {
          set_int(out, static_cast<int64_t>(magnitude));
        } else {
          set_uint(out, magnitude);
        }
        return true;
      }
      // A negative magnitude up to 2^63 fits: 0 - magnitude wraps in unsigned arithmetic and the
      // cast gives the negative value, so -9223372036854775808 is INT64_MIN, and one more falls
      // through to floating point.
      if (magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
        set_int(out, static_cast<int64_t>(0 - magnitude));
        return true;
      }
    }
    // Fractions, exponents and integers beyond 64 bits become floating point.
    double d = 0;
    auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, d);
    (void)end;
    // An out-of-range result can be too large or too small; below_smallest_double tells them
    // apart, and 1e400 fails with number out of range, positioned just after the literal.
    if (ec == std::errc::result_out_of_range && below_smallest_double(s_.substr(start, pos_ - start))) {
      d = negative ? -0.0 : 0.0;  // valid JSON too small for a double reads as zero
    } else if (ec != std::errc() || !std::isfinite(d)) {
      return failed("number out of range", here());
    }
    set_float(out, d);
    return true;
  }

  // Exactly four hex digits of either case, most significant first: 00e9 gives 0xE9. The cursor
  // moves only past digits already accepted, so a bad one is reported at itself.
  bool hex4(uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return failed("EOF while parsing a string", here());
      char c = s_[pos_];
      unsigned v;
      if (c >= '0' && c <= '9') v = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v = static_cast<unsigned>(c - 'A' + 10);
      else return failed("invalid escape", at_peek());
      ++pos_;
      out = out * 16 + v;
    }
    return true;
  }

  // Reads the rest of a string after its opening quote.
  bool string(std::string& out) {
    while (true) {
      // Plain bytes are gathered as one run and appended together; the scan stops at a quote, a
      // backslash, a control character or the end.
      size_t run = pos_;
      while (pos_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++pos_;
          continue;
        }
        // A byte of 0x80 or more must begin a UTF-8 sequence; a length of 0 fails at that byte,
        // and otherwise the whole sequence is stepped over.
        size_t n = base::utf8_sequence_length(s_.substr(pos_));
        if (n == 0) return failed("invalid unicode code point", at_peek());
        pos_ += n;
      }
      out.append(s_.data() + run, pos_ - run);
      if (pos_ >= s_.size()) return failed("EOF while parsing a string", here());
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c != '\\') {
        return failed("control character (\\u0000-\\u001F) found while parsing a string",
                      at_peek());
      }
      ++pos_;
      if (pos_ >= s_.size()) return failed("EOF while parsing a string", here());
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return failed("lone leading surrogate in hex escape", here());
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              if (pos_ >= s_.size()) return failed("EOF while parsing a string", here());
              return failed("unexpected end of hex escape", at_peek());
            }
            pos_ += 2;
            uint32_t low;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return failed("lone leading surrogate in hex escape", here());
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return failed("invalid escape", here());
      }
    }
  }

  template <typename Out>
  bool array(Out& out, int depth) {
    // The empty case is taken before the loop, so "[]" makes no item and each later item must
    // follow a comma.
    start_array(out);
    skip_space();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      if (!value(next_item(out), depth)) return false;
      skip_space();
      if (pos_ >= s_.size()) return failed("EOF while parsing a list", here());
      char c = s_[pos_];
      if (c == ']') {
        ++pos_;
        return true;
      }
      if (c != ',') return failed("expected `,` or `]`", at_peek());
      ++pos_;
      skip_space();
      // A ] right after a comma is named as a trailing comma rather than a missing value.
      if (pos_ < s_.size() && s_[pos_] == ']') return failed("trailing comma", at_peek());
    }
  }

  template <typename Out>
  bool object(Out& out, int depth) {
    // Only an empty object may close at once; inside the loop a } where a key belongs can only
    // follow a comma, so it is reported as a trailing comma.
    start_object(out);
    skip_space();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_space();
      if (pos_ >= s_.size()) return failed("EOF while parsing an object", here());
      if (s_[pos_] != '"') {
        if (s_[pos_] == '}') return failed("trailing comma", at_peek());
        return failed("key must be a string", at_peek());
      }
      ++pos_;
      if (!key_and_value(out, depth)) return false;
      skip_space();
      if (pos_ >= s_.size()) return failed("EOF while parsing an object", here());
      char c = s_[pos_];
      if (c == '}') {
        ++pos_;
        return true;
      }
      if (c != ',') return failed("expected `,` or `}`", at_peek());
      ++pos_;
    }
  }

  // One "key": value pair of an object, from just after the key's opening quote.
  bool key_and_value(Node& out, int depth) {
    // The member is added before its key is read, so key, key end and value are written in place;
    // a repeated key gets its own member, and key_end is where read_struct reports a duplicate
    // field.
    Member& member = out.members.emplace_back();
    if (!string(member.key)) return false;
    member.key_end = here();
    if (!colon()) return false;
    return value(member.value, depth);
  }
  // {"a":1,"a":2} leaves a at 2, and the repeated key's value still spends one unit of the value
  // budget.
  bool key_and_value(Value& out, int depth) {
    std::string key;
    if (!string(key)) return false;
    if (!colon()) return false;
    // A repeated key's value is overwritten whole: it keeps the last.
    return value(out.get_ref<Value::object_t&>()[std::move(key)], depth);
  }

  bool colon() {
    skip_space();
    if (pos_ >= s_.size()) return failed("EOF while parsing an object", here());
    if (s_[pos_] != ':') return failed("expected `:`", at_peek());
    ++pos_;
    return true;
  }

  std::string_view s_;
  size_t values_left_;
  size_t pos_ = 0;
  uint32_t line_ = 1;
  size_t line_start_ = 0;
  Error error_;
};

}  // namespace

tl::expected<Node, Error> parse(std::string_view text) { return Parser(text).document<Node>(); }

tl::expected<Value, Error> parse_value(std::string_view text) { return Parser(text).document<Value>(); }

tl::expected<Value, Error> parse_value(std::string_view text, size_t max_values) {
  return Parser(text, max_values).document<Value>();
}

// Positions stay unknown, so a node made here reports from_text() false and its errors carry no
// location.
Node node_from_value(const Value& value) {
  Node node;
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      break;
    case Value::value_t::boolean:
      node.kind = Node::Kind::Bool;
      node.boolean = value.get<bool>();
      break;
    case Value::value_t::number_integer:
      node.kind = Node::Kind::Int;
      node.integer = value.get<int64_t>();
      break;
    // An unsigned value that fits int64 becomes Int, the kind the parser gives the same number, so
    // both read paths agree on it.
    case Value::value_t::number_unsigned: {
      uint64_t u = value.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) {
        node.kind = Node::Kind::Int;
        node.integer = static_cast<int64_t>(u);
      } else {
        node.kind = Node::Kind::UInt;
        node.uinteger = u;
      }
      break;
    }
    case Value::value_t::number_float:
      node.kind = Node::Kind::Float;
      node.number = value.get<double>();
      break;
    case Value::value_t::string:
      node.kind = Node::Kind::String;
      node.text = value.get_ref<const std::string&>();
      break;
    case Value::value_t::array:
      node.kind = Node::Kind::Array;
      node.items.reserve(value.size());
      for (const auto& item : value) node.items.push_back(node_from_value(item));
      break;
    case Value::value_t::object:
      node.kind = Node::Kind::Object;
      node.members.reserve(value.size());
      for (const auto& [key, item] : value.items()) {
        node.members.push_back(Member{key, {}, node_from_value(item)});
      }
      break;
    // Binary data becomes an array holding each byte as an Int item.
    case Value::value_t::binary:
      node.kind = Node::Kind::Array;
      for (auto byte : value.get_binary()) {
        Node b;
        b.kind = Node::Kind::Int;
        b.integer = byte;
        node.items.push_back(std::move(b));
      }
      break;
  }
  return node;
}

// Strings and children are moved out, leaving the node's contents valid but unspecified.
Value to_value(Node&& node) {
  switch (node.kind) {
    case Node::Kind::Null: return nullptr;
    case Node::Kind::Bool: return node.boolean;
    case Node::Kind::Int: return node.integer;
    case Node::Kind::UInt: return node.uinteger;
    case Node::Kind::Float: return node.number;
    case Node::Kind::String: return std::move(node.text);
    case Node::Kind::Array: {
      Value array = Value::array();
      auto& items = array.get_ref<Value::array_t&>();
      items.reserve(node.items.size());
      for (auto& item : node.items) items.push_back(to_value(std::move(item)));
      return array;
    }
    case Node::Kind::Object: {
      Value object = Value::object();
      auto& members = object.get_ref<Value::object_t&>();
      for (auto& member : node.members) {
        // insert_or_assign lets a later repeated key replace an earlier one.
        members.insert_or_assign(std::move(member.key), to_value(std::move(member.value)));
      }
      return object;
    }
  }
  return nullptr;
}

// Copies the whole node, then converts the copy by moving from it.
Value to_value(const Node& node) {
  Node copy = node;
  return to_value(std::move(copy));
}

}  // namespace quillet::json
