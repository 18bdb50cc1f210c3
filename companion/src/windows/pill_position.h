#pragma once
// The saved place of the recording capsule (pill-position.json).
#include "json/codec.h"

namespace quillet::pill {

struct Position {
  double right = 0;  // x of the capsule's right edge, logical points
  double y = 0;      // y of its top edge

  static json::Status read_node(const json::Node& node, Position& out);
  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "right", right);  // not finite: null, and the file no longer reads
    json::member(w, "y", y);
    w.end_object();
  }
  QUILLET_JSON_RECORD(Position)
};

}  // namespace quillet::pill
