#include "recording/levels.h"

#include <cmath>
#include <cstdint>

namespace quillet::recorder {

namespace {

// Below this a whole number's shortest text has no exponent, so it reads as
// an integer and is kept as one.
constexpr double kLargestPlainWhole = 1e16;

json::Value level(double value) {
  if (!std::isfinite(value)) return nullptr;
  if (value == std::trunc(value) && std::abs(value) < kLargestPlainWhole) return static_cast<std::int64_t>(value);
  return value;  // written as the shortest text that reads back to the same value
}

}  // namespace

json::Value write_levels(double me, double them) { return json::Value{{"me", level(me)}, {"them", level(them)}}; }

}  // namespace quillet::recorder
