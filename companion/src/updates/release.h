#pragma once
// The release manifest that the update server publishes, and the release it
// offers this machine:
//   {"version": "0.9.4", "notes": "...", "pub_date": "2026-01-02T03:04:05Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// or with "url" and "signature" at the top level instead of "platforms".
#include "updates/error.h"

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quillet::updates {

// The manifest's key for this machine: "linux-x86_64" or "linux-aarch64".
// None on a processor that no package is built for.
std::optional<std::string_view> build_target();

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // "pub_date" as published (RFC 3339)
  std::string download_url;
  std::string signature;  // base64 of the package's minisign signature file
  std::string manifest;   // the manifest's text as it arrived
};

// The manifest's version, when it is a valid one; the rest of the manifest
// is read only when that version is newer than ours.
tl::expected<std::string, UpdateError> manifest_version(std::string_view manifest);

// The whole release of `target` that the manifest offers.
tl::expected<Release, UpdateError> read_release(std::string manifest, std::string_view target);

}  // namespace quillet::updates
