/*
 * Turns JSON values into text: strings are escaped after a scan of eight bytes at a time, doubles
 * get a shortest round-trip layout, and append_value walks a Value tree in compact or pretty form.
 * TextWriter builds the same text from begin, key, value and end calls, with one flag per open
 * container telling when a comma is due; ValueWriter builds a Value tree from the same calls.
 * Calls must nest, and inside an object each value follows a key. Both writers keep only the first
 * date-time failure and report it from result() or take().
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quillet::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Pretty layout puts a line break, then two spaces per open level, so depth 2 gives a newline and
// four spaces.
void append_indent(std::string& out, size_t depth) {
  out += '\n';
  out.append(depth * 2, ' ');
}

// JSON requires escaping only these bytes; bytes of 0x80 and above, as in UTF-8 sequences, pass
// through unchanged.
bool must_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

constexpr uint64_t kOnes = 0x0101010101010101ULL;

// True when some byte of the eight must be escaped. The high bit of
// (x - n) & ~x is set in some byte exactly when some byte of x is below n
// (for n up to 0x80): a control character here, or a zero byte where the
// word was xored with a quote or a backslash.
bool word_must_escape(uint64_t word) {
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  uint64_t quote = word ^ (kOnes * '"');
  uint64_t backslash = word ^ (kOnes * '\\');
  // Example: a newline byte 0x0a minus 0x20 wraps to 0xea, and ~0x0a also has its high bit set, so
  // it is flagged; 'a' (0x61) minus 0x20 is 0x41, with the high bit clear.
  uint64_t below = ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
  return (below & kHigh) != 0;
}

// Where the run of characters that stand as they are, starting at `from`,
// ends. Texts are mostly such runs, so they are checked eight bytes at a time;
// the last few bytes are checked as one word padded with a plain letter.
size_t plain_run_end(std::string_view text, size_t from) {
  size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word_must_escape(word)) break;
  }
  // This is reached only when no full word was flagged and fewer than eight bytes remain; padding
  // with 'a' keeps the unused bytes from flagging. For "ab\"" the padded word is flagged, and the
  // byte loop stops at 2.
  if (i + 8 > text.size() && i < text.size()) {
    uint64_t word = kOnes * 'a';
    std::memcpy(&word, text.data() + i, text.size() - i);
    if (!word_must_escape(word)) return text.size();
  }
  while (i < text.size() && !must_escape(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

template <typename Int>
void append_integer(std::string& out, Int value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  size_t first = plain_run_end(text, 0);
  if (first == text.size()) {  // the usual case: nothing to escape
    out += '"';
    out.append(text);
    out += '"';
    return;
  }
  out += '"';
  size_t run = 0;
  // run marks the start of plain bytes not yet copied; each pass copies them up to the escaped
  // byte i, writes its escape, then searches on from i + 1. For "a\nb", "a" is copied and "\n" is
  // written, the next search reaches the end, and "b" is copied after the loop.
  for (size_t i = first; i < text.size(); i = plain_run_end(text, run)) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

// Shortest digits that read back the same, laid out as decimal for exponents
// of moderate size and in scientific form otherwise ("1e16", "1.5e-7").
void append_number(std::string& out, double value) {
  // JSON has no NaN or infinity, so these are written as null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    // Zero keeps its sign and its fraction, so -0.0 reads back as a negative float.
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  // Scientific form without a precision gives the shortest digits that read back the same value,
  // so 1234.5 gives "1.2345e+03".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  digits += sci[0];
  // With more than one digit the mantissa is d.ddd, so the digits after the point join the first;
  // "1e+02" has e at 1 and gives just "1".
  if (e > 1) digits.append(sci.substr(2, e - 2));
  int exponent = 0;
  // The exponent follows 'e' with a sign; a '+' is skipped because from_chars rejects it, while
  // '-' is parsed, so "e+03" gives 3 and "e-07" gives -7.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  // value = 0.digits × 10^kk
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;
  if (negative) out += '-';
  // kk is where the point falls in the digits. For 100 (digits "1", kk 3) this gives "100.0";
  // 1234.5 (kk 4) splits as "1234.5"; 0.001 (kk -2) gives "0.001"; 1e16 (kk 17) and 1.5e-7 (kk -6)
  // fall to scientific form with exponent kk - 1.
  if (length <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out.append(digits, 0, static_cast<size_t>(kk));
    out += '.';
    out.append(digits, static_cast<size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

void append_value(std::string& out, const Value& value, bool pretty, int indent) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      return;
    case Value::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_integer:
      append_integer(out, value.get<int64_t>());
      return;
    case Value::value_t::number_unsigned:
      append_integer(out, value.get<uint64_t>());
      return;
    case Value::value_t::number_float:
      append_number(out, value.get<double>());
      return;
    case Value::value_t::string:
      append_escaped(out, value.get_ref<const std::string&>());
      return;
    case Value::value_t::binary:
    case Value::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        if (pretty) append_indent(out, static_cast<size_t>(indent + 1));
        append_value(out, item, pretty, indent + 1);
      }
      if (pretty) append_indent(out, static_cast<size_t>(indent));
      out += ']';
      return;
    }
    case Value::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const Value::object_t&>()) {
        if (!first) out += ',';
        first = false;
        if (pretty) append_indent(out, static_cast<size_t>(indent + 1));
        append_escaped(out, key);
        out += pretty ? ": " : ":";
        append_value(out, item, pretty, indent + 1);
      }
      if (pretty) append_indent(out, static_cast<size_t>(indent));
      out += '}';
      return;
    }
  }
}

std::string to_text(const Value& value) {
  std::string out;
  append_value(out, value);
  return out;
}

std::string to_pretty(const Value& value) {
  std::string out;
  append_value(out, value, true);
  return out;
}

// ---- TextWriter

void TextWriter::newline(size_t depth) {
  if (pretty_) append_indent(out_, depth);
}

// Right after a key, or at top level, nothing goes before a value. Otherwise a comma goes first if
// the container already has a member, then, when pretty, a line break at the container's depth.
void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  if (open_.back() == kHasMembers) {
    out_ += ',';
  } else {
    open_.back() = kHasMembers;
  }
  newline(open_.size());
}

void TextWriter::begin_object() {
  before_value();
  out_ += '{';
  open_.push_back(kEmpty);
}

void TextWriter::end_object() {
  // A line break comes before the brace only when a member was written, so an empty object stays
  // {}; it sits at the outer depth, so key "a" and value 1 give "{\n  \"a\": 1\n}".
  if (open_.back() == kHasMembers) newline(open_.size() - 1);
  open_.pop_back();
  out_ += '}';
}

void TextWriter::begin_array() {
  before_value();
  out_ += '[';
  open_.push_back(kEmpty);
}

void TextWriter::end_array() {
  if (open_.back() == kHasMembers) newline(open_.size() - 1);
  open_.pop_back();
  out_ += ']';
}

void TextWriter::key(std::string_view key) {
  before_value();
  append_escaped(out_, key);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void TextWriter::integer(int64_t value) {
  before_value();
  append_integer(out_, value);
}

void TextWriter::uinteger(uint64_t value) {
  before_value();
  append_integer(out_, value);
}

void TextWriter::number(double value) {
  before_value();
  append_number(out_, value);
}

void TextWriter::string(std::string_view value) {
  before_value();
  append_escaped(out_, value);
}

void TextWriter::value(const Value& value) {
  before_value();
  // The open depth is passed so that a nested pretty tree lines up with the writer's own
  // indentation.
  append_value(out_, value, pretty_, static_cast<int>(open_.size()));
}

void TextWriter::date_time(const base::DateTime& value) {
  before_value();
  out_ += '"';
  // The quotes are written either way and writing goes on; only the first failure is kept for
  // result().
  if (auto ok = value.append_rfc3339(out_); !ok && !error_) error_ = Error{ok.error(), {}};
  out_ += '"';
}

tl::expected<void, Error> TextWriter::result() const {
  if (error_) return tl::unexpected(*error_);
  return {};
}

// ---- ValueWriter

Value& ValueWriter::put(Value value) {
  if (stack_.empty()) {
    root_ = std::move(value);
    return root_;
  }
  Value& top = *stack_.back();
  if (top.is_object()) {
    Value& slot = top[pending_key_];  // a later key replaces an earlier one
    slot = std::move(value);
    return slot;
  }
  top.push_back(std::move(value));
  return top.back();
}

// Open containers are only ever appended to at their end, so the pointers on
// the stack stay valid while their children are written.
void ValueWriter::begin_object() { stack_.push_back(&put(Value::object())); }
void ValueWriter::end_object() { stack_.pop_back(); }
void ValueWriter::begin_array() { stack_.push_back(&put(Value::array())); }
void ValueWriter::end_array() { stack_.pop_back(); }

void ValueWriter::key(std::string_view key) { pending_key_.assign(key); }
void ValueWriter::null() { put(nullptr); }
void ValueWriter::boolean(bool value) { put(value); }
void ValueWriter::integer(int64_t value) { put(value); }
void ValueWriter::uinteger(uint64_t value) { put(value); }
void ValueWriter::number(double value) { put(std::isfinite(value) ? Value(value) : Value(nullptr)); }
void ValueWriter::string(std::string_view value) { put(std::string(value)); }
void ValueWriter::value(const Value& value) { put(value); }

void ValueWriter::date_time(const base::DateTime& value) {
  auto text = value.to_rfc3339();
  if (!text) {
    if (!error_) error_ = Error{text.error(), {}};
    // On failure a null takes the date-time's place, so the enclosing object or array keeps its
    // shape; only the first failure is kept.
    put(nullptr);
    return;
  }
  put(std::move(*text));
}

tl::expected<Value, Error> ValueWriter::take() {
  if (error_) return tl::unexpected(*error_);
  return std::move(root_);
}

}  // namespace quillet::json
