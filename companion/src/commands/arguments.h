#pragma once
// The keyed arguments of one command call, read from the page's JSON object
// by the kinds that the command table declares. Reading stops at the first
// argument that cannot be read, with the text the page's call is rejected with.
#include "commands/table.h"
#include "json/value.h"
#include "shortcuts/shortcuts.h"
#include "app/timing.h"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillet::arguments {

// A call that carried raw bytes instead of a JSON value.
struct BytesPayload {};
using Payload = std::variant<json::Value, BytesPayload>;

using Colour = std::array<std::uint8_t, 3>;

// One read argument; monostate for an optional argument that was not given.
using Value = std::variant<std::monostate, std::string, bool, double, std::uint64_t, Colour, timing::Phases,
                           json::Value, shortcuts::Target>;

class Arguments {
 public:
  // Reads every parameter of `spec` from `payload` in declared order. The
  // error is the rejection text: "invalid args `{key}` for command `{name}`: {reason}".
  static tl::expected<Arguments, std::string> read(const commands::Spec& spec, const Payload& payload);

  // Typed access by key. The command table fixes each key's kind, so asking
  // for a key with another type is a programming error.
  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  std::optional<std::string> optional_text(std::string_view key) const { return optional<std::string>(key); }
  bool flag(std::string_view key) const { return get<bool>(key); }
  std::optional<bool> optional_flag(std::string_view key) const { return optional<bool>(key); }
  double number(std::string_view key) const { return get<double>(key); }
  std::optional<double> optional_number(std::string_view key) const { return optional<double>(key); }
  std::optional<std::uint64_t> optional_count(std::string_view key) const { return optional<std::uint64_t>(key); }
  std::optional<Colour> optional_colour(std::string_view key) const { return optional<Colour>(key); }
  std::optional<timing::Phases> optional_phases(std::string_view key) const {
    return optional<timing::Phases>(key);
  }
  const json::Value& json(std::string_view key) const { return get<json::Value>(key); }
  std::optional<json::Value> optional_json(std::string_view key) const { return optional<json::Value>(key); }
  const shortcuts::Target& shortcut_target(std::string_view key) const { return get<shortcuts::Target>(key); }

  // Whether the argument was given (false only for an absent optional one).
  bool has(std::string_view key) const;

 private:
  const Value& at(std::string_view key) const;
  template <typename T>
  const T& get(std::string_view key) const {
    return std::get<T>(at(key));
  }
  template <typename T>
  std::optional<T> optional(std::string_view key) const {
    const Value& v = at(key);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return std::get<T>(v);
  }

  const commands::Spec* spec_ = nullptr;
  std::vector<Value> values_;
};

}  // namespace quillet::arguments
