#pragma once
// JSON writers. Text is compact unless pretty: two-space indent, one member or
// element per line, "key": value, {} and [] for empty containers, no final line
// break. Strings escape only the quotation mark, the backslash and control
// characters; floats use the shortest form that reads back the same and always
// carry a fraction or an exponent; a value that is not finite becomes null.
//
// TextWriter and ValueWriter share one interface, so a record writes itself
// once as `template <class W> void write_to(W&) const` for both forms.
#include "base/date_time.h"
#include "json/error.h"
#include "json/value.h"

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::json {

void append_escaped(std::string& out, std::string_view text);  // with the quotes
void append_number(std::string& out, double value);
void append_value(std::string& out, const Value& value, bool pretty = false, int indent = 0);

std::string to_text(const Value& value);    // compact
std::string to_pretty(const Value& value);  // pretty

class TextWriter {
 public:
  explicit TextWriter(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view key);

  void null();
  void boolean(bool value);
  void integer(int64_t value);
  void uinteger(uint64_t value);
  void number(double value);
  void string(std::string_view value);
  void value(const Value& value);
  void date_time(const base::DateTime& value);

  // The first failure (a date-time that cannot be written), if any.
  tl::expected<void, Error> result() const;

 private:
  void before_value();
  void newline(size_t depth);

  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  // One letter per open container: whether it has a member yet. A record's
  // few levels fit in the string itself, so writing one allocates nothing here.
  static constexpr char kEmpty = '0';
  static constexpr char kHasMembers = '1';
  std::string open_;
  std::optional<Error> error_;
};

class ValueWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view key);

  void null();
  void boolean(bool value);
  void integer(int64_t value);
  void uinteger(uint64_t value);
  void number(double value);
  void string(std::string_view value);
  void value(const Value& value);
  void date_time(const base::DateTime& value);

  tl::expected<Value, Error> take();

 private:
  Value& put(Value value);

  Value root_;
  std::vector<Value*> stack_;
  std::string pending_key_;
  std::optional<Error> error_;
};

// Writes a record (anything with `write_to(W&)`) as compact or pretty text.
template <typename Record>
tl::expected<std::string, Error> record_to_text(const Record& record, bool pretty = false) {
  std::string out;
  TextWriter w(out, pretty);
  record.write_to(w);
  if (auto ok = w.result(); !ok) return tl::unexpected(ok.error());
  return out;
}

template <typename Record>
tl::expected<Value, Error> record_to_value(const Record& record) {
  ValueWriter w;
  record.write_to(w);
  return w.take();
}

}  // namespace quillet::json
