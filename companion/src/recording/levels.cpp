#include "recording/levels.h"

#include <fmt/format.h>

#include <cmath>

namespace quillet::recorder {

namespace {

std::string level(double value) {
  if (!std::isfinite(value)) return "null";
  return fmt::format("{}", value);  // shortest text that reads back to the same value
}

}  // namespace

std::string write_levels(double me, double them) {
  return "{\"me\":" + level(me) + ",\"them\":" + level(them) + "}";
}

}  // namespace quillet::recorder
