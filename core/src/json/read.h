#pragma once
// Strict record readers over parsed JSON (json::Node).
//
// Objects: members in any order; a known key given twice is "duplicate field
// `k`"; unknown keys are skipped (or kept, for records that carry them); after
// the object the first missing required key, in declaration order, is
// "missing field `k`"; for an optional key null is the same as absent.
// Arrays (records that have an array form): the values by position, missing
// trailing values taking their defaults.
// Errors from text carry the position of the fault.
#include "base/date_time.h"
#include "base/try.h"
#include "json/node.h"

#include <tl/expected.hpp>

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::json {

using Status = tl::expected<void, Error>;
template <typename T>
using Result = tl::expected<T, Error>;

// What a value is, for messages: `string "a"`, `integer `5``, `floating point `1.5``,
// `boolean `true``, `null`, `sequence`, `map`.
std::string describe(const Node& node);
tl::unexpected<Error> fail(const Node& at, std::string message);
tl::unexpected<Error> invalid_type(const Node& found, std::string_view expected);
tl::unexpected<Error> invalid_value(const Node& found, std::string_view expected);

// Readers of the field types.
Status read(const Node& node, std::string& out);
Status read(const Node& node, bool& out);
Status read(const Node& node, int64_t& out);
Status read(const Node& node, int32_t& out);
Status read(const Node& node, uint32_t& out);
Status read(const Node& node, uint64_t& out);
Status read(const Node& node, double& out);  // any number
Status read(const Node& node, Value& out);   // any JSON, null included
Status read(const Node& node, base::DateTime& out);

// A record type reads itself with `static Status read_node(const Node&, T&)`.
template <typename T>
concept NodeReadable = requires(const Node& n, T& t) {
  { T::read_node(n, t) } -> std::same_as<Status>;
};
template <NodeReadable T>
Status read(const Node& node, T& out) {
  return T::read_node(node, out);
}

// null (or a missing key) is absent.
template <typename T>
Status read(const Node& node, std::optional<T>& out) {
  if (node.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  TRY_VOID(read(node, value));
  out = std::move(value);
  return {};
}

template <typename T>
Status read(const Node& node, std::vector<T>& out) {
  if (!node.is_array()) return invalid_type(node, "a sequence");
  out.clear();
  out.reserve(node.items.size());
  for (const Node& item : node.items) {
    T value{};
    TRY_VOID(read(item, value));
    out.push_back(std::move(value));
  }
  return {};
}

template <typename T>
Status read(const Node& node, std::map<std::string, T>& out) {
  if (!node.is_object()) return invalid_type(node, "a map");
  out.clear();
  for (const Member& member : node.members) {
    T value{};
    TRY_VOID(read(member.value, value));
    out.insert_or_assign(member.key, std::move(value));
  }
  return {};
}

// Readers straight from a value tree, for the types that have one: reading a
// value this way skips copying it into a Node first. A value of the expected
// kind is read here; any other goes to the Node readers above, so that both
// ways fail alike.
template <typename T>
struct ValueRead;

template <typename T>
concept ReadableFromValue = requires(const Value& v, T& t) {
  { ValueRead<T>::read(v, t) } -> std::same_as<Status>;
};

#define QUILLET_JSON_VALUE_READ(Type) \
  template <>                         \
  struct ValueRead<Type> {            \
    static Status read(const Value& value, Type& out); \
  };
QUILLET_JSON_VALUE_READ(std::string)
QUILLET_JSON_VALUE_READ(bool)
QUILLET_JSON_VALUE_READ(int64_t)
QUILLET_JSON_VALUE_READ(int32_t)
QUILLET_JSON_VALUE_READ(uint32_t)
QUILLET_JSON_VALUE_READ(uint64_t)
QUILLET_JSON_VALUE_READ(double)
QUILLET_JSON_VALUE_READ(Value)
QUILLET_JSON_VALUE_READ(base::DateTime)
#undef QUILLET_JSON_VALUE_READ

// A record whose read_node also takes a value tree.
template <typename T>
  requires requires(const Value& v, T& t) {
    { T::read_node(v, t) } -> std::same_as<Status>;
  }
struct ValueRead<T> {
  static Status read(const Value& value, T& out) { return T::read_node(value, out); }
};

template <ReadableFromValue T>
struct ValueRead<std::optional<T>> {
  static Status read(const Value& value, std::optional<T>& out) {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    T item{};
    TRY_VOID(ValueRead<T>::read(value, item));
    out = std::move(item);
    return {};
  }
};

template <ReadableFromValue T>
struct ValueRead<std::vector<T>> {
  static Status read(const Value& value, std::vector<T>& out) {
    if (!value.is_array()) return json::read(node_from_value(value), out);
    out.clear();
    out.reserve(value.size());
    for (const Value& element : value) {
      T item{};
      TRY_VOID(ValueRead<T>::read(element, item));
      out.push_back(std::move(item));
    }
    return {};
  }
};

// One field of a record: its key and where and how its value is read.
struct Field {
  using Reader = Status (*)(const Node&, void* target, void (*custom)());
  std::string_view key;
  void* target;
  Reader reader;
  void (*custom)() = nullptr;  // a field's own reader, see field_with
  bool required = false;
  bool in_every_array = false;  // optional by key, but its position may not be left out
  bool seen = false;
  std::string_view alias = {};  // a second key that selects the same field
  // Reads from a value tree, for types that can; without it a value is first
  // copied into a Node.
  Status (*value_reader)(const Value&, void* target) = nullptr;

  Status read_into(const Node& node) const { return reader(node, target, custom); }
  Status read_into(const Value& value) const {
    return value_reader ? value_reader(value, target) : read_into(node_from_value(value));
  }
};

template <typename T>
Field field(std::string_view key, T& target) {
  Field f{key, &target, [](const Node& n, void* p, void (*)()) { return read(n, *static_cast<T*>(p)); }};
  if constexpr (ReadableFromValue<T>) {
    f.value_reader = [](const Value& v, void* p) { return ValueRead<T>::read(v, *static_cast<T*>(p)); };
  }
  return f;
}
template <typename T>
Field required(std::string_view key, T& target) {
  Field f = field(key, target);
  f.required = true;
  return f;
}
// An optional field (null or a missing key: absent) whose position in the
// array form must still be given, if only as null.
inline Field positional(Field f) {
  f.in_every_array = true;
  return f;
}
// A field that a second key selects too; giving both is a duplicate of `f.key`.
inline Field also_as(std::string_view alias, Field f) {
  f.alias = alias;
  return f;
}
// A field read by a function of its own (for rules that differ from its type's).
template <typename T>
Field field_with(std::string_view key, T& target, Status (*reader)(const Node&, T&),
                 bool is_required = false) {
  using Custom = Status (*)(const Node&, T&);
  Field f{key, &target, [](const Node& n, void* p, void (*custom)()) {
            return reinterpret_cast<Custom>(custom)(n, *static_cast<T*>(p));
          }};
  f.custom = reinterpret_cast<void (*)()>(reader);
  f.required = is_required;
  return f;
}

// Finds a record's fields by key or alias through a hash table instead of
// trying each field in turn. A record read often builds one on its first read,
// from its list of fields, and hands it to every read in its StructShape:
//   Field fields[] = {...};
//   static const FieldIndex index(fields);
// The table holds positions in the list, and a key found there is checked
// against the field's own name, so a field is never matched by a wrong key;
// a list of another length than the one the table was built from is searched
// field by field.
class FieldIndex {
 public:
  explicit FieldIndex(std::span<const Field> fields);
  // The field `key` names (the first in the list if several do), or nullptr.
  Field* find(std::span<Field> fields, std::string_view key) const;

 private:
  static constexpr uint16_t kEmpty = 0xffff;
  static constexpr uint16_t kAlias = 0x8000;  // the slot is for the field's alias, not its key
  size_t slot_of(std::string_view key) const;
  static size_t position(uint16_t entry) { return entry & (kAlias - 1u); }
  static std::string_view name_at(std::span<const Field> fields, uint16_t entry) {
    const Field& f = fields[position(entry)];
    return (entry & kAlias) ? f.alias : f.key;
  }

  std::vector<uint16_t> slots_;  // position in the list (| kAlias), or kEmpty
  unsigned shift_ = 0;           // a hash's top bits pick the slot
  size_t field_count_ = 0;
};

struct StructShape {
  std::string_view name;       // "Note": messages say "struct Note"
  bool array_form = true;      // positional form accepted
  std::map<std::string, Value>* extra = nullptr;  // where unknown members go, if kept
  const FieldIndex* index = nullptr;              // how fields are found by key, if not one by one
};

// Reads an object (or, when the shape allows, an array) into the fields.
Status read_struct(const Node& node, const StructShape& shape, std::span<Field> fields);
Status read_struct(const Value& value, const StructShape& shape, std::span<Field> fields);

// `node` is a Node or a Value.
template <typename N, typename... Fields>
Status read_fields(const N& node, const StructShape& shape, Fields... fields) {
  Field list[] = {fields...};
  return read_struct(node, shape, list);
}

// Whole-text and whole-value entry points for any readable type.
// The record is read in place in the result, which is then returned without
// moving it (one return statement, so that the compiler can build it there).
template <typename T>
Result<T> read_text(std::string_view text) {
  auto node = parse(text);
  Result<T> out;  // holds a value-initialized T
  if (!node) {
    out = tl::unexpected(std::move(node.error()));
  } else if (Status read_ok = read(*node, *out); !read_ok) {
    out = tl::unexpected(std::move(read_ok.error()));
  }
  return out;
}

template <typename T>
Result<T> read_value(const Value& value) {
  Result<T> out;  // holds a value-initialized T
  Status read_ok;
  if constexpr (ReadableFromValue<T>) {
    read_ok = ValueRead<T>::read(value, *out);
  } else {
    read_ok = read(node_from_value(value), *out);
  }
  if (!read_ok) out = tl::unexpected(std::move(read_ok.error()));
  return out;
}

}  // namespace quillet::json
