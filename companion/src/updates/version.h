#pragma once
// Semantic versions (major.minor.patch, an optional pre-release after "-" and
// optional build metadata after "+") and their order: the numbers, then the
// pre-release (a version without one is newer than any with one; dot-separated
// identifiers compared one by one, numbers numerically and below words), then
// the build metadata by the same rule (none sorts first).
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::updates {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;

  // Strict: no leading "v", no leading zeros in numbers, no empty identifier.
  static std::optional<Version> parse(std::string_view text);

  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

}  // namespace quillet::updates
