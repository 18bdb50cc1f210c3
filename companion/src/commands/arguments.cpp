#include "commands/arguments.h"

#include "json/node.h"
#include "json/read.h"
#include "meeting/start_options.h"

#include <fmt/format.h>

#include <cstdlib>

namespace quillet::arguments {
namespace {

using json::Node;
using Read = tl::expected<Value, json::Error>;

template <typename T>
Read read_as(const Node& node) {
  T out{};
  if (auto status = json::read(node, out); !status) return tl::unexpected(status.error());
  return Value(std::move(out));
}

// A count is written as a plain non-negative integer: 5.0 and 5e0 are refused.
Read read_count(const Node& node) { return read_as<std::uint64_t>(node); }

Read read_colour(const Node& node) {
  if (!node.is_array()) return json::invalid_type(node, "an array of three integers from 0 to 255");
  if (node.items.size() != 3) return json::invalid_value(node, "an array of three integers from 0 to 255");
  Colour colour{};
  for (std::size_t i = 0; i < 3; ++i) {
    std::uint64_t part = 0;
    if (auto status = json::read(node.items[i], part); !status) return tl::unexpected(status.error());
    if (part > 255) return json::invalid_value(node.items[i], "an integer from 0 to 255");
    colour[i] = static_cast<std::uint8_t>(part);
  }
  return Value(colour);
}

Read read_phases(const Node& node) {
  if (!node.is_array()) return json::invalid_type(node, "a sequence");
  timing::Phases phases;
  for (const Node& pair : node.items) {
    if (!pair.is_array()) return json::invalid_type(pair, "a pair of a string and an integer");
    if (pair.items.size() != 2) return json::invalid_value(pair, "a pair of a string and an integer");
    std::string name;
    std::uint64_t ms = 0;
    if (auto status = json::read(pair.items[0], name); !status) return tl::unexpected(status.error());
    if (auto status = json::read(pair.items[1], ms); !status) return tl::unexpected(status.error());
    if (ms > static_cast<std::uint64_t>(INT64_MAX)) return json::invalid_value(pair.items[1], "i64");
    phases.emplace_back(std::move(name), static_cast<std::int64_t>(ms));
  }
  return Value(std::move(phases));
}

// The recording options: every key checked as the start reads it (a key
// given twice or of the wrong type refuses the call), kept as the value sent.
Read read_options(const Node& node) {
  if (!node.is_object()) return json::invalid_type(node, "a map");
  meeting::StartOptions options;
  auto read = meeting::StartOptions::read_node(node, options);
  if (!read) return tl::unexpected(read.error());
  return Value(json::to_value(node));
}

Read read_kind(commands::Kind kind, const Node& node) {
  switch (kind) {
    case commands::Kind::Text: return read_as<std::string>(node);
    case commands::Kind::Flag: return read_as<bool>(node);
    case commands::Kind::Number: return read_as<double>(node);
    case commands::Kind::Count: return read_count(node);
    case commands::Kind::Colour: return read_colour(node);
    case commands::Kind::PhaseList: return read_phases(node);
    case commands::Kind::Json: return Value(json::to_value(node));
    case commands::Kind::ShortcutTarget: return read_as<shortcuts::Target>(node);
    case commands::Kind::RecordingOptions: return read_options(node);
  }
  std::abort();
}

const Node* member(const Node& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  // The last of repeated keys wins, as a JSON object value would keep it.
  const Node* found = nullptr;
  for (const json::Member& m : object.members)
    if (m.key == key) found = &m.value;
  return found;
}

}  // namespace

tl::expected<Arguments, std::string> Arguments::read(const commands::Spec& spec, const Payload& payload) {
  Arguments out;
  out.spec_ = &spec;
  out.values_.reserve(spec.params.size());
  const Node object = std::holds_alternative<json::Value>(payload) ? json::node_from_value(std::get<json::Value>(payload))
                                                                   : Node{};
  for (const commands::Param& param : spec.params) {
    auto reject = [&](std::string_view reason) {
      return tl::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", param.key, spec.name, reason));
    };
    if (std::holds_alternative<BytesPayload>(payload))
      return reject(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                spec.name, param.key));
    const Node* node = member(object, param.key);
    if (node == nullptr || (param.optional && node->is_null())) {
      if (!param.optional) return reject(fmt::format("command {} missing required key {}", spec.name, param.key));
      out.values_.emplace_back(std::monostate{});
      continue;
    }
    Read value = read_kind(param.kind, *node);
    if (!value) return reject(value.error().display());
    out.values_.push_back(std::move(*value));
  }
  return out;
}

const Value& Arguments::at(std::string_view key) const {
  for (std::size_t i = 0; i < spec_->params.size(); ++i)
    if (spec_->params[i].key == key) return values_[i];
  std::abort();  // a key that the command does not declare
}

bool Arguments::has(std::string_view key) const { return !std::holds_alternative<std::monostate>(at(key)); }

}  // namespace quillet::arguments
