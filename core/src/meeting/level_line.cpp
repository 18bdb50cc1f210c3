/*
 * Reads one level-meter object, taking "type" as a required key and "me" and "them" as optional
 * fields.
 */
#include "meeting/level_line.h"

namespace quillet::meeting {

json::Status LevelLine::read_node(const json::Node& node, LevelLine& out) {
  return json::read_fields(node, json::StructShape{"LevelLine"}, json::required("type", out.type),
                           json::field("me", out.me), json::field("them", out.them));
}

}  // namespace quillet::meeting
