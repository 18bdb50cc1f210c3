#pragma once
// The one error of every command that the pages invoke. Pages decide by its
// "kind": sign in again on "unauthorized", show an offline notice on
// "offline", explain a recorder problem by its "code".
#include "api/error.h"
#include "json/error.h"
#include "json/value.h"

#include <cstdint>
#include <string>
#include <system_error>

namespace quillet::error {

struct IpcError {
  enum class Kind { Unauthorized, NotFound, Offline, Recorder, Server, Internal };

  Kind kind = Kind::Internal;
  std::string code;          // Recorder
  std::uint16_t status = 0;  // Server
  std::string message;       // Server, Internal

  static IpcError unauthorized() { return make(Kind::Unauthorized); }
  static IpcError not_found() { return make(Kind::NotFound); }
  static IpcError offline() { return make(Kind::Offline); }
  static IpcError recorder(std::string code);
  static IpcError server(std::uint16_t status, std::string message);
  static IpcError internal(std::string message);

  // Conversions; each takes the other error's display text as the message.
  static IpcError from_api(api::ApiError error);
  static IpcError from_json(const json::Error& error);
  static IpcError from_io(const std::error_code& error);

  // {"kind": ...} with the kind's fields: what a rejected call carries.
  json::Value to_value() const;
  std::string display() const;
  // For log lines: `Server { status: 500, message: "x" }`.
  std::string debug() const;

 private:
  static IpcError make(Kind kind) {
    IpcError e;
    e.kind = kind;
    return e;
  }
};

}  // namespace quillet::error
