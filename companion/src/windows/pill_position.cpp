#include "windows/pill_position.h"

namespace quillet::pill {

json::Status Position::read_node(const json::Node& node, Position& out) {
  return json::read_fields(node, json::StructShape{"Position"}, json::required("right", out.right),
                           json::required("y", out.y));
}

}  // namespace quillet::pill
