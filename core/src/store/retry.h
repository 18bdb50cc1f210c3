#pragma once
// The growing delay before a postponed outbox entry is sent again.
#include <algorithm>
#include <cstdint>

namespace quillet::store {

// Seconds to wait after the n-th postponement (n >= 1): 10, 20, 40, 80, 160,
// then 300 from the sixth on, plus 0..4 seconds from a random byte.
inline int64_t retry_delay_seconds(int64_t attempts, uint8_t random) {
  int64_t exponent = std::clamp<int64_t>(attempts, 0, 6);
  return std::min<int64_t>(int64_t{5} << exponent, 300) + random % 5;
}

}  // namespace quillet::store
