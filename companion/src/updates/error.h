#pragma once
// What can go wrong while looking for, fetching and checking an update, with
// the text a user reads and the failure kind the pages show ("offline",
// "server", "signature", or none).
#include "http/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillet::updates {

inline constexpr std::string_view kNotConfiguredText = "updates are not configured for this build";
inline constexpr std::string_view kInsecureDownloadText = "update download must use public HTTPS";
inline constexpr std::string_view kChangedOnDiskText = "the downloaded update changed on disk";

struct UpdateError {
  enum class Kind {
    Offline,           // no connection to the update server, or it answered too slowly
    Transport,         // any other failure while talking to it
    Status,            // it answered with a status that is not success
    Manifest,          // the manifest is not one we can read
    InsecureDownload,  // the release's download address is not public https
    InsecureRedirect,  // a redirect led away from https
    NoTarget,          // the manifest has no package for this machine
    TooLarge,          // the package is larger than we accept
    Signature,         // the package's signature does not hold
    ChangedOnDisk,     // the kept package is no longer the one verified
    Io,                // reading or writing the kept package failed
  };

  Kind kind = Kind::Transport;
  std::string detail;  // what the kind alone does not say

  static UpdateError from_http(const http::HttpError& error);

  // The sentence shown to the user and logged.
  std::string display() const;
  // "offline", "server" or "signature"; none for failures on this machine.
  std::optional<std::string_view> reason() const;
};

}  // namespace quillet::updates
