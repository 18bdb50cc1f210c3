#include "windows/pill_position.h"

#include "base/file_replace.h"
#include "windows/capsule.h"

#include <cmath>

namespace quillet::pill {

json::Status Position::read_node(const json::Node& node, Position& out) {
  return json::read_fields(node, json::StructShape{"Position"}, json::required("right", out.right),
                           json::required("y", out.y));
}

std::optional<Position> load_position(const std::filesystem::path& dir) {
  auto text = base::read_file(dir / kPositionFile);
  if (!text) return std::nullopt;
  auto position = Position::from_json(*text);
  if (!position || !std::isfinite(position->right) || !std::isfinite(position->y)) return std::nullopt;
  return *position;
}

tl::expected<void, std::error_code> save_position(const std::filesystem::path& dir, const Position& position) {
  // A number that is not finite would be written as null: the file would no
  // longer read, and the place kept before would be lost.
  if (!std::isfinite(position.right) || !std::isfinite(position.y))
    return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto text = position.to_json();
  if (!text) return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
  return base::replace_file(dir / kPositionFile, dir / (std::string(kPositionFile) + ".tmp"), *text);
}

}  // namespace quillet::pill
