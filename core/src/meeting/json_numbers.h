#pragma once
// Reading whole numbers out of JSON values the journal and the upload meet.
#include "json/value.h"

#include <cstdint>
#include <optional>

namespace quillet::meeting {

// The value when it is a JSON integer of at least 0 (never a float).
inline std::optional<uint64_t> non_negative_integer(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

// The value when it is a JSON integer within the signed 64-bit range.
inline std::optional<int64_t> signed_integer(const json::Value& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

}  // namespace quillet::meeting
