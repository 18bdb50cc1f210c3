#pragma once
// The saved place of the recording capsule (pill-position.json).
#include "json/codec.h"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <system_error>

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

// The place saved in `dir`; none when the file is missing, unreadable, no
// position or holds a number that is not finite.
std::optional<Position> load_position(const std::filesystem::path& dir);
// Replaces the file through a temporary one, so that a crash while writing
// never leaves a half-written place behind.
tl::expected<void, std::error_code> save_position(const std::filesystem::path& dir, const Position& position);

}  // namespace quillet::pill
