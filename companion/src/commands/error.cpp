#include "commands/error.h"

#include <fmt/format.h>

namespace quillet::error {
namespace {

// A text as a JSON string literal, with the usual escapes.
std::string quoted(const std::string& text) {
  return json::Value(text).dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

}  // namespace

IpcError IpcError::recorder(std::string code) {
  IpcError e = make(Kind::Recorder);
  e.code = std::move(code);
  return e;
}

IpcError IpcError::server(std::uint16_t status, std::string message) {
  IpcError e = make(Kind::Server);
  e.status = status;
  e.message = std::move(message);
  return e;
}

IpcError IpcError::internal(std::string message) {
  IpcError e = make(Kind::Internal);
  e.message = std::move(message);
  return e;
}

IpcError IpcError::from_api(api::ApiError error) {
  switch (error.kind) {
    case api::ApiError::Kind::Offline:
      return offline();
    case api::ApiError::Kind::Unauthorized:
      return unauthorized();
    case api::ApiError::Kind::NotFound:
      return not_found();
    case api::ApiError::Kind::Server:
      return server(error.status, std::move(error.text));
    default:
      // A conflict's note is dropped here; the page sees "conflict".
      return internal(error.display());
  }
}

IpcError IpcError::from_json(const json::Error& error) { return internal(error.display()); }

IpcError IpcError::from_io(const std::error_code& error) { return internal(error.message()); }

json::Value IpcError::to_value() const {
  switch (kind) {
    case Kind::Unauthorized:
      return {{"kind", "unauthorized"}};
    case Kind::NotFound:
      return {{"kind", "notFound"}};
    case Kind::Offline:
      return {{"kind", "offline"}};
    case Kind::Recorder:
      return {{"kind", "recorder"}, {"code", code}};
    case Kind::Server:
      return {{"kind", "server"}, {"status", status}, {"message", message}};
    case Kind::Internal:
      break;
  }
  return {{"kind", "internal"}, {"message", message}};
}

std::string IpcError::display() const {
  switch (kind) {
    case Kind::Unauthorized:
      return "unauthorized";
    case Kind::NotFound:
      return "not found";
    case Kind::Offline:
      return "offline";
    case Kind::Recorder:
      return fmt::format("recorder: {}", code);
    case Kind::Server:
      return fmt::format("server error {}: {}", status, message);
    case Kind::Internal:
      break;
  }
  return message;
}

std::string IpcError::debug() const {
  switch (kind) {
    case Kind::Unauthorized:
      return "Unauthorized";
    case Kind::NotFound:
      return "NotFound";
    case Kind::Offline:
      return "Offline";
    case Kind::Recorder:
      return fmt::format("Recorder {{ code: {} }}", quoted(code));
    case Kind::Server:
      return fmt::format("Server {{ status: {}, message: {} }}", status, quoted(message));
    case Kind::Internal:
      break;
  }
  return fmt::format("Internal {{ message: {} }}", quoted(message));
}

}  // namespace quillet::error
