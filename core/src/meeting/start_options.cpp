/*
 * Reads a recording's start options from a command argument: null means no options, and an object
 * is read with every key optional.
 */
#include "meeting/start_options.h"

namespace quillet::meeting {

json::Status StartOptions::read_node(const json::Node& node, StartOptions& out) {
  using json::field;
  return json::read_fields(node, json::StructShape{"StartOptions"},
                           field("workspace", out.workspace), field("clientId", out.client_id),
                           field("title", out.title), field("noteId", out.note_id),
                           field("offsetMinutes", out.offset_minutes), field("call", out.call));
}

// A value that is present but malformed fails through TRY instead of counting as no options; only
// null maps to none.
json::Result<std::optional<StartOptions>> StartOptions::from_value(const json::Value& options) {
  if (options.is_null()) return std::optional<StartOptions>();
  StartOptions out = TRY(json::read_value<StartOptions>(options));
  return std::optional<StartOptions>(std::move(out));
}

}  // namespace quillet::meeting
