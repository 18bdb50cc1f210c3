/*
 * Turns parsed nodes into C++ values and records, failing with messages such as "invalid type:
 * integer `5`, expected a string" placed at the end of the value at fault when it came from text.
 * read_struct matches an object's members to a span of Field descriptors by key or alias, through
 * a FieldIndex table when the shape has one, marks each found field seen, and then names the first
 * required field left unseen; shapes with array_form also take an array by position. The ValueRead
 * readers and the Value form of read_struct read a value tree directly when its type matches, and
 * otherwise convert it to a Node and defer to the Node readers, so both paths fail with the same
 * message, though without a position.
 */
#include "json/read.h"

#include <fmt/format.h>

#include <utility>

#include "json/writer.h"

namespace quillet::json {

// Describes a value for messages: 5 becomes integer `5`, while floats and text go through the
// writer's own formatting.
std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return fmt::format("boolean `{}`", node.boolean);
    case Node::Kind::Int: return fmt::format("integer `{}`", node.integer);
    case Node::Kind::UInt: return fmt::format("integer `{}`", node.uinteger);
    case Node::Kind::Float: {
      std::string number;
      append_number(number, node.number);
      return fmt::format("floating point `{}`", number);
    }
    case Node::Kind::String: {
      std::string quoted;
      append_escaped(quoted, node.text);
      return "string " + quoted;
    }
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "value";
}

// The position is the node's end, unknown for a node made from a value tree, so such errors show
// no location.
tl::unexpected<Error> fail(const Node& at, std::string message) {
  return tl::unexpected(Error{std::move(message), at.end});
}

tl::unexpected<Error> invalid_type(const Node& found, std::string_view expected) {
  return fail(found, fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

tl::unexpected<Error> invalid_value(const Node& found, std::string_view expected) {
  return fail(found, fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

Status read(const Node& node, std::string& out) {
  if (node.kind != Node::Kind::String) return invalid_type(node, "a string");
  out = node.text;
  return {};
}

Status read(const Node& node, bool& out) {
  if (node.kind != Node::Kind::Bool) return invalid_type(node, "a boolean");
  out = node.boolean;
  return {};
}

namespace {

// Integers of any width: in range, or "invalid value"; other kinds "invalid type".
template <typename Int>
Status read_integer(const Node& node, Int& out, std::string_view name) {
  // The low bound is compared in int64 (0 for unsigned types, so any negative fails), the high one
  // in uint64 and only for positive values. 3000000000 read as i32 fails with invalid value:
  // integer `3000000000`, expected i32.
  if (node.kind == Node::Kind::Int) {
    if (node.integer < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
        (node.integer > 0 &&
         static_cast<uint64_t>(node.integer) > static_cast<uint64_t>(std::numeric_limits<Int>::max())))
      return invalid_value(node, name);
    out = static_cast<Int>(node.integer);
    return {};
  }
  // UInt holds only values above INT64_MAX, so of the four readers only u64 accepts it.
  if (node.kind == Node::Kind::UInt) {
    if (node.uinteger > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
      return invalid_value(node, name);
    out = static_cast<Int>(node.uinteger);
    return {};
  }
  return invalid_type(node, name);
}

}  // namespace

Status read(const Node& node, int64_t& out) { return read_integer(node, out, "i64"); }
Status read(const Node& node, int32_t& out) { return read_integer(node, out, "i32"); }
Status read(const Node& node, uint32_t& out) { return read_integer(node, out, "u32"); }
Status read(const Node& node, uint64_t& out) { return read_integer(node, out, "u64"); }

// Integers widen to double; above 2^53 they may round.
Status read(const Node& node, double& out) {
  switch (node.kind) {
    case Node::Kind::Float: out = node.number; return {};
    case Node::Kind::Int: out = static_cast<double>(node.integer); return {};
    case Node::Kind::UInt: out = static_cast<double>(node.uinteger); return {};
    default: return invalid_type(node, "f64");
  }
}

Status read(const Node& node, Value& out) {
  out = to_value(node);
  return {};
}

// A string that fails to parse reports the date parser's own message at the node's end.
Status read(const Node& node, base::DateTime& out) {
  if (node.kind != Node::Kind::String) return invalid_type(node, "an RFC 3339 formatted date and time string");
  auto parsed = base::DateTime::parse(node.text);
  if (!parsed) return fail(node, parsed.error());
  out = *parsed;
  return {};
}

namespace {

// Fields take items in order. A short array is allowed while no missing field is required or
// in_every_array: three fields and two items with the third required fail with invalid length 2,
// expected struct Point with 3 elements, for a shape named Point. Reading by position neither
// marks seen nor checks for missing fields.
Status read_positional(const Node& node, const StructShape& shape, std::span<Field> fields) {
  const size_t count = node.items.size();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i >= count) {
      if (fields[i].required || fields[i].in_every_array) {
        return fail(node, fmt::format("invalid length {}, expected struct {} with {} {}", i,
                                      shape.name, fields.size(),
                                      fields.size() == 1 ? "element" : "elements"));
      }
      continue;
    }
    TRY_VOID(fields[i].read_into(node.items[i]));
  }
  // Extra items from text fail as trailing characters at the end of the first extra one; from a
  // tree, as invalid length with the item count.
  if (count > fields.size()) {
    if (node.from_text()) return fail(node.items[fields.size()], "trailing characters");
    return fail(node, fmt::format("invalid length {}, expected fewer elements in array", count));
  }
  return {};
}

}  // namespace

namespace {

// The field a member's key names, by its key or its alias: the first in the
// list that does.
Field* first_named(std::span<Field> fields, std::string_view key) {
  for (Field& f : fields) {
    if (f.key == key || (!f.alias.empty() && f.alias == key)) return &f;
  }
  return nullptr;
}

Field* field_named(std::span<Field> fields, const StructShape& shape, std::string_view key) {
  return shape.index ? shape.index->find(fields, key) : first_named(fields, key);
}

// The first required field that no member gave.
const Field* first_missing(std::span<const Field> fields) {
  for (const Field& f : fields) {
    if (f.required && !f.seen) return &f;
  }
  return nullptr;
}

}  // namespace

// ---- finding fields by key

FieldIndex::FieldIndex(std::span<const Field> fields) : field_count_(fields.size()) {
  // Entries hold a field's position with kAlias marking an alias, so when there are too many
  // fields to number below that flag no table is built, slots_ stays empty, and find searches one
  // by one.
  if (fields.size() >= kAlias - 1u) return;  // too many to number: found one by one
  size_t names = 0;
  for (const Field& f : fields) names += f.alias.empty() ? 1 : 2;
  // A quarter full at most, so that most keys are found at the first slot.
  unsigned bits = 3;
  while ((size_t{1} << bits) < names * 4) ++bits;
  // Example: five fields, two with an alias, give 7 names; 8 and 16 slots fall short of 28, so
  // bits is 5, there are 32 slots, and shift_ 59 keeps the top 5 bits of the hash.
  shift_ = 64 - bits;
  slots_.assign(size_t{1} << bits, kEmpty);
  const size_t mask = slots_.size() - 1;
  // Linear probing, in the order of the list: a name that two fields give is
  // met first at the earlier field's slot, as it is when trying each in turn.
  auto add = [&](std::string_view name, uint16_t entry) {
    size_t i = slot_of(name);
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = entry;
  };
  for (size_t at = 0; at < fields.size(); ++at) {
    add(fields[at].key, static_cast<uint16_t>(at));
    if (!fields[at].alias.empty()) add(fields[at].alias, static_cast<uint16_t>(at | kAlias));
  }
}

size_t FieldIndex::slot_of(std::string_view key) const {
  // The length and three of the characters tell a record's keys apart well
  // enough; keys that agree on them only take a further slot.
  uint64_t h = key.size();
  if (!key.empty()) {
    h = h * 131 + static_cast<unsigned char>(key.front());
    h = h * 131 + static_cast<unsigned char>(key[key.size() / 2]);
    h = h * 131 + static_cast<unsigned char>(key.back());
  }
  // Taking the product's top bits through shift_ yields a slot that is always below slots_.size().
  return static_cast<size_t>((h * 0x9e3779b97f4a7c15u) >> shift_);
}

Field* FieldIndex::find(std::span<Field> fields, std::string_view key) const {
  // No table, or a span of another length than the one indexed, falls back to the linear search.
  if (slots_.empty() || fields.size() != field_count_) return first_named(fields, key);
  const size_t mask = slots_.size() - 1;
  // The table is at most a quarter full, so an empty slot always ends the probe for an absent key;
  // only an exact match of the name an entry stands for counts, so keys that share a slot just
  // probe on.
  for (size_t i = slot_of(key);; i = (i + 1) & mask) {
    const uint16_t entry = slots_[i];
    if (entry == kEmpty) return nullptr;
    if (name_at(fields, entry) == key) return &fields[position(entry)];
  }
}

// ---- reading

Status read_struct(const Node& node, const StructShape& shape, std::span<Field> fields) {
  // Arrays are read by position only for shapes with array_form; any other non-object fails as
  // invalid type, expected struct with the shape's name.
  if (node.is_array() && shape.array_form) return read_positional(node, shape, fields);
  if (!node.is_object()) return invalid_type(node, fmt::format("struct {}", shape.name));
  for (const Member& member : node.members) {
    Field* match = field_named(fields, shape, member.key);
    // Unknown members go to shape.extra when there is one, a later repeated key replacing an
    // earlier, and are skipped otherwise.
    if (!match) {
      if (shape.extra) shape.extra->insert_or_assign(member.key, to_value(member.value));
      continue;
    }
    if (match->seen) {
      return tl::unexpected(Error{fmt::format("duplicate field `{}`", match->key), member.key_end});
    }
    match->seen = true;
    TRY_VOID(match->read_into(member.value));
  }
  // Missing fields are named in field order, positioned at the object's end.
  if (const Field* missing = first_missing(fields)) return fail(node, fmt::format("missing field `{}`", missing->key));
  return {};
}

// ---- straight from a value tree

Status ValueRead<std::string>::read(const Value& value, std::string& out) {
  // Other types go through the Node reader only to produce its message.
  if (!value.is_string()) return json::read(node_from_value(value), out);
  out = value.get_ref<const std::string&>();
  return {};
}

Status ValueRead<bool>::read(const Value& value, bool& out) {
  if (!value.is_boolean()) return json::read(node_from_value(value), out);
  out = value.get<bool>();
  return {};
}

namespace {

// An integer in range of Int; anything else fails as the Node reader says.
template <typename Int>
Status read_integer(const Value& value, Int& out) {
  // Values in Int's range are taken at once; anything else goes to the Node reader, which gives
  // the same invalid value or invalid type message.
  if (value.type() == Value::value_t::number_integer) {
    if (int64_t v = value.get<int64_t>(); std::in_range<Int>(v)) {
      out = static_cast<Int>(v);
      return {};
    }
  } else if (value.type() == Value::value_t::number_unsigned) {
    if (uint64_t v = value.get<uint64_t>(); std::in_range<Int>(v)) {
      out = static_cast<Int>(v);
      return {};
    }
  }
  return json::read(node_from_value(value), out);
}

}  // namespace

Status ValueRead<int64_t>::read(const Value& value, int64_t& out) { return read_integer(value, out); }
Status ValueRead<int32_t>::read(const Value& value, int32_t& out) { return read_integer(value, out); }
Status ValueRead<uint32_t>::read(const Value& value, uint32_t& out) { return read_integer(value, out); }
Status ValueRead<uint64_t>::read(const Value& value, uint64_t& out) { return read_integer(value, out); }

Status ValueRead<double>::read(const Value& value, double& out) {
  switch (value.type()) {
    case Value::value_t::number_float: out = value.get<double>(); return {};
    case Value::value_t::number_integer: out = static_cast<double>(value.get<int64_t>()); return {};
    case Value::value_t::number_unsigned: out = static_cast<double>(value.get<uint64_t>()); return {};
    default: return json::read(node_from_value(value), out);
  }
}

// The same value the Node reader gives (its numbers kinds included).
Status ValueRead<Value>::read(const Value& value, Value& out) { return json::read(node_from_value(value), out); }

// Only a successful parse takes the direct path; otherwise the Node reader parses again to produce
// its message.
Status ValueRead<base::DateTime>::read(const Value& value, base::DateTime& out) {
  if (value.is_string()) {
    if (auto parsed = base::DateTime::parse(value.get_ref<const std::string&>())) {
      out = *parsed;
      return {};
    }
  }
  return json::read(node_from_value(value), out);
}

// Members come in key order, as they do from a Node made of the same value,
// so both ways meet the same fault first. Other than objects go the Node way.
Status read_struct(const Value& value, const StructShape& shape, std::span<Field> fields) {
  if (!value.is_object()) return read_struct(node_from_value(value), shape, fields);
  for (const auto& [key, item] : value.get_ref<const Value::object_t&>()) {
    Field* match = field_named(fields, shape, key);
    if (!match) {
      // Unknown members pass through a Node and back, so an unsigned number that fits int64 lands
      // in extra as a signed one, as it does on the Node path.
      if (shape.extra) shape.extra->insert_or_assign(key, to_value(node_from_value(item)));
      continue;
    }
    // A tree holds each key once, so a duplicate here means a key and an alias of one field, or a
    // flag already set on entry; the error has no position.
    if (match->seen) return tl::unexpected(Error{fmt::format("duplicate field `{}`", match->key), {}});
    match->seen = true;
    TRY_VOID(match->read_into(item));
  }
  if (const Field* missing = first_missing(fields)) {
    return tl::unexpected(Error{fmt::format("missing field `{}`", missing->key), {}});
  }
  return {};
}

}  // namespace quillet::json
