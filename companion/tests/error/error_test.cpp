/*
 * Checks IpcError's constructors, JSON form, display text and debug text, and how ApiError,
 * json::Error and std::error_code values are turned into it.
 */
#include "commands/error.h"

#include <gtest/gtest.h>

using quillet::api::ApiError;
using quillet::error::IpcError;
using quillet::json::Value;

namespace {

// Each expected JSON string lists its keys in sorted order (code, kind, message, status), whatever
// order the constructor takes them in. An internal error displays as its bare message, so an empty
// message displays as an empty string, and quotes inside it are escaped in both the JSON and the
// debug form.
TEST(IpcError, WritesItsKindAndFieldsAndDisplays) {
  struct Case {
    IpcError error;
    std::string json;
    std::string display;
    std::string debug;
  } cases[] = {
      {IpcError::unauthorized(), R"({"kind":"unauthorized"})", "unauthorized", "Unauthorized"},
      {IpcError::not_found(), R"({"kind":"notFound"})", "not found", "NotFound"},
      {IpcError::offline(), R"({"kind":"offline"})", "offline", "Offline"},
      {IpcError::recorder("mic_denied"), R"({"code":"mic_denied","kind":"recorder"})", "recorder: mic_denied",
       R"(Recorder { code: "mic_denied" })"},
      {IpcError::server(502, "Bad Gateway"), R"({"kind":"server","message":"Bad Gateway","status":502})",
       "server error 502: Bad Gateway", R"(Server { status: 502, message: "Bad Gateway" })"},
      {IpcError::internal(""), R"({"kind":"internal","message":""})", "", R"(Internal { message: "" })"},
      {IpcError::internal("say \"hi\""), R"({"kind":"internal","message":"say \"hi\""})", "say \"hi\"",
       R"(Internal { message: "say \"hi\"" })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_value().dump(), c.json);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// Offline, unauthorized, notFound and server keep their own kind. Every other ApiError kind
// becomes an internal error: conflict, rate limiting and exhausted credits get a fixed message,
// while transport and malformed errors get a prefix before their own text.
TEST(IpcError, FromEveryApiErrorKind) {
  quillet::api::models::Note note;
  note.id = "n1";
  struct Case {
    ApiError from;
    std::string json;
  } cases[] = {
      {ApiError::offline(), R"({"kind":"offline"})"},
      {ApiError::unauthorized(), R"({"kind":"unauthorized"})"},
      {ApiError::not_found(), R"({"kind":"notFound"})"},
      {ApiError::server(422, "bad"), R"({"kind":"server","message":"bad","status":422})"},
      {ApiError::conflict(note), R"({"kind":"internal","message":"conflict"})"},
      {ApiError::rate_limited(), R"({"kind":"internal","message":"rate limited"})"},
      {ApiError::credits_exhausted(), R"({"kind":"internal","message":"credits exhausted"})"},
      {ApiError::transport("Request timed out"), R"({"kind":"internal","message":"transport: Request timed out"})"},
      {ApiError::malformed("409 without a note body"),
       R"({"kind":"internal","message":"malformed response: 409 without a note body"})"},
  };
  // Streaming the ApiError's display text names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(IpcError::from_api(c.from).to_value().dump(), c.json) << c.from.display();
}

// These two conversions are checked only through the message field, which must equal the source
// error's own display() or message() text.
TEST(IpcError, FromOtherErrorsTakesTheirDisplayText) {
  quillet::json::Error reader{"expected value", {3, 7}};
  EXPECT_EQ(IpcError::from_json(reader).message, reader.display());
  EXPECT_EQ(IpcError::from_io(std::make_error_code(std::errc::permission_denied)).message,
            std::make_error_code(std::errc::permission_denied).message());
}

}  // namespace
