#pragma once
// The options a page starts a recording with; every key is optional.
#include "json/read.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillet::meeting {

struct StartOptions {
  std::optional<std::string> workspace;
  std::optional<std::string> client_id;
  std::optional<std::string> title;
  std::optional<std::string> note_id;
  std::optional<int32_t> offset_minutes;
  std::optional<std::string> call;

  static json::Status read_node(const json::Node& node, StartOptions& out);
  // The command argument `options`: null (or a missing argument) means no options.
  static json::Result<std::optional<StartOptions>> from_value(const json::Value& options);
};

}  // namespace quillet::meeting
