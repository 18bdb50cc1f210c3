/*
 * Maps failures of the HTTP layer onto the API's error kinds and renders each kind as a short
 * text. Kinds that carry data (Server, Transport, Malformed) show their status or text after a
 * fixed prefix.
 */
#include "api/error.h"

#include <fmt/format.h>

namespace quillet::api {

ApiError ApiError::from_http_error(const http::HttpError& error) {
  switch (error.kind) {
    case http::HttpError::Kind::Connect:
      return offline();
    case http::HttpError::Kind::Timeout:
      return transport("Request timed out");
    case http::HttpError::Kind::Decode:
      return malformed(error.message);
    case http::HttpError::Kind::Build:
    case http::HttpError::Kind::Other:
      break;
  }
  // Build and Other land here and keep the HTTP layer's own message as the Transport text.
  return transport(error.message);
}

std::string ApiError::display() const {
  switch (kind) {
    case Kind::Offline:
      return "offline";
    case Kind::Unauthorized:
      return "unauthorized";
    case Kind::Conflict:
      return "conflict";
    case Kind::NotFound:
      return "not found";
    case Kind::RateLimited:
      return "rate limited";
    case Kind::CreditsExhausted:
      return "credits exhausted";
    case Kind::Server:
      return fmt::format("server error {}: {}", status, text);
    case Kind::Transport:
      return fmt::format("transport: {}", text);
    case Kind::Malformed:
      return fmt::format("malformed response: {}", text);
  }
  // Reached only for a kind value outside the listed enumerators, which gives an empty text.
  return {};
}

}  // namespace quillet::api
