#pragma once
// A verified update package kept until it is installed: in the file
// "update-package" of the cache folder with the SHA-256 digest of what was
// written, or in memory when that file cannot be written. Reading it back
// checks the file against the digest, so a package changed after its
// signature was checked is never installed.
#include "updates/error.h"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace quillet::updates {

inline constexpr std::string_view kPackageFileName = "update-package";

using Sha256 = std::array<std::uint8_t, 32>;
Sha256 sha256(std::string_view bytes);

class Package {
 public:
  // Keeps `bytes` in `cache_folder` (created 0700 with its parents; the file
  // 0600, written to a temporary name, flushed and renamed into place). When
  // that fails the package stays in memory and the reason is logged.
  static Package keep(const std::filesystem::path& cache_folder, std::string bytes);

  // The package's bytes; a kept file that no longer has its digest fails
  // with "the downloaded update changed on disk", one that cannot be read
  // with the system's reason.
  tl::expected<std::string, UpdateError> bytes() const;

  // Removes the kept file; nothing for a package in memory.
  std::error_code discard() const;

  bool on_disk() const { return std::holds_alternative<OnDisk>(form_); }
  // The kept file's path; empty for a package in memory.
  std::filesystem::path path() const;

 private:
  struct OnDisk {
    std::filesystem::path path;
    Sha256 digest;
  };
  explicit Package(std::variant<std::string, OnDisk> form) : form_(std::move(form)) {}
  std::variant<std::string, OnDisk> form_;
};

}  // namespace quillet::updates
