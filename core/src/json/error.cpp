/*
 * Formats an error as its message, adding line and column only when the position is known.
 */
#include "json/error.h"

#include <fmt/format.h>

namespace quillet::json {

std::string Error::display() const {
  if (!at.known()) return message;
  return fmt::format("{} at line {} column {}", message, at.line, at.column);
}

}  // namespace quillet::json
