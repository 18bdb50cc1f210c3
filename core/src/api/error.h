#pragma once
// The error of every server call: what went wrong, by kind, so that callers
// can react (sign in again, pause while offline, take the server's version of
// a conflicting note) and pages can be told.
#include "api/models/note.h"
#include "http/error.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quillet::api {

struct ApiError {
  enum class Kind {
    Offline,
    Unauthorized,
    Conflict,  // carries the server's note
    NotFound,
    RateLimited,
    CreditsExhausted,
    Server,     // carries the status and the server's message
    Transport,  // carries a text
    Malformed,  // carries a text
  };

  Kind kind = Kind::Transport;
  std::uint16_t status = 0;  // Server
  std::string text;          // Server: the message; Transport, Malformed: the text
  std::shared_ptr<const models::Note> note;  // Conflict

  static ApiError offline() { return make(Kind::Offline); }
  static ApiError unauthorized() { return make(Kind::Unauthorized); }
  static ApiError conflict(models::Note n) {
    ApiError e = make(Kind::Conflict);
    e.note = std::make_shared<const models::Note>(std::move(n));
    return e;
  }
  static ApiError not_found() { return make(Kind::NotFound); }
  static ApiError rate_limited() { return make(Kind::RateLimited); }
  static ApiError credits_exhausted() { return make(Kind::CreditsExhausted); }
  static ApiError server(std::uint16_t status, std::string message) {
    return make(Kind::Server, status, std::move(message));
  }
  static ApiError transport(std::string text) { return make(Kind::Transport, 0, std::move(text)); }
  static ApiError malformed(std::string text) { return make(Kind::Malformed, 0, std::move(text)); }

  // From a failure of the HTTP layer (sending, or reading an answer's body).
  static ApiError from_http_error(const http::HttpError& error);

  // "offline", "server error 422: bad", "transport: Request timed out", ...
  // A conflict shows "conflict" only, never the note.
  std::string display() const;

 private:
  static ApiError make(Kind kind, std::uint16_t status = 0, std::string text = {}) {
    ApiError e;
    e.kind = kind;
    e.status = status;
    e.text = std::move(text);
    return e;
  }
};

}  // namespace quillet::api
