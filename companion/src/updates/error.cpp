/*
 * Maps update errors to the sentence a user reads and to the short failure kind the pages show.
 * from_http classes a connect failure or a timeout as Offline and any other HTTP error as
 * Transport, and keeps the HTTP message as detail. display and reason each switch over every kind,
 * and the returns after the switches cover a value outside the enumerators.
 */
#include "updates/error.h"

#include <fmt/format.h>

namespace quillet::updates {

UpdateError UpdateError::from_http(const http::HttpError& error) {
  bool unreachable = error.kind == http::HttpError::Kind::Connect || error.kind == http::HttpError::Kind::Timeout;
  return {unreachable ? Kind::Offline : Kind::Transport, error.message};
}

std::string UpdateError::display() const {
  switch (kind) {
    case Kind::Offline:
      return fmt::format("the update server cannot be reached: {}", detail);
    case Kind::Transport:
      return fmt::format("the update server's answer failed: {}", detail);
    case Kind::Status:
      // Status puts its detail straight after "answered": a detail of 404 reads as "the update
      // server answered 404".
      return fmt::format("the update server answered {}", detail);
    case Kind::Manifest:
      return fmt::format("the update manifest is not valid: {}", detail);
    case Kind::InsecureDownload:
      // InsecureDownload and ChangedOnDisk use a fixed text, so their detail is never shown.
      return std::string(kInsecureDownloadText);
    case Kind::InsecureRedirect:
      return fmt::format("the update server redirected to an address that is not https: {}", detail);
    case Kind::NoTarget:
      return fmt::format("the update manifest offers nothing for {}", detail);
    case Kind::TooLarge:
      return fmt::format("the update package is larger than {} bytes", detail);
    case Kind::Signature:
      return fmt::format("the update's signature is not valid: {}", detail);
    case Kind::ChangedOnDisk:
      return std::string(kChangedOnDiskText);
    case Kind::Io:
      // Io shows its detail alone, with no wording around it.
      return detail;
  }
  return detail;
}

std::optional<std::string_view> UpdateError::reason() const {
  switch (kind) {
    case Kind::Offline:
      return "offline";
    case Kind::Transport:
    case Kind::Status:
    case Kind::Manifest:
    case Kind::InsecureDownload:
    case Kind::InsecureRedirect:
    case Kind::TooLarge:
      return "server";
    case Kind::Signature:
      return "signature";
    case Kind::NoTarget:
    case Kind::ChangedOnDisk:
    case Kind::Io:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quillet::updates
