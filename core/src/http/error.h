#pragma once
// Failures of the HTTP layer, by kind, so that callers can tell a server that
// cannot be reached from one that answered too slowly or sent a broken body.
#include <cstddef>
#include <string>

namespace quillet::http {

struct HttpError {
  enum class Kind {
    Build,    // the request itself is invalid (a header value, the URL, a method)
    Connect,  // no connection: name resolution, refused, unreachable, TLS handshake, connect time-out
    Timeout,  // the request time-out expired after the connection was made
    Decode,   // the answer's body could not be decoded (content encoding)
    Other,    // any other failure while sending or receiving
  };
  Kind kind;
  std::string message;  // the layer's own description
};

// A body past the bound its reader set.
HttpError body_too_large(std::size_t limit);

}  // namespace quillet::http
