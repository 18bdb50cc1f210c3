// The shared steps of every server call: the status check with its map to
// error kinds, the server's message, and the decoding of answer bodies.
#include "api/body_text.h"
#include "api/client.h"
#include "api/models/change_feed.h"
#include "http/header_check.h"
#include "json/node.h"

#include <cctype>

#include <fmt/format.h>

namespace quillet::api {

namespace detail {

// Reads the whole body and turns a transport-level read failure into an ApiError. The bytes are
// returned as they are, without decoding.
Task<ApiResult<std::string>> read_body(http::Response& response) {
  auto body = co_await response.read_all();
  if (!body) co_return tl::unexpected(ApiError::from_http_error(body.error()));
  co_return std::move(*body);
}

// The body is decoded lossily before it is cut, so the message never holds invalid UTF-8. The cut
// counts 400 characters, not bytes, so a multi-byte character is never split.
ApiError decode_failure(const std::string& reader_message, std::string_view body) {
  std::string text = utf8_lossy(body);
  return ApiError::malformed(fmt::format("{} in: {}", reader_message, first_chars(text, 400)));
}

}  // namespace detail

// Tries three sources in order. First, a string "error" field of a JSON object body: a body of
// {"error":"quota"} gives "quota". Second, the trimmed body itself, if it is non-empty, does not
// start with '<' and has at most 200 characters. Otherwise "HTTP 500" for status 500. Parsing does
// not throw, so a non-JSON body simply falls through.
std::string error_message(std::uint16_t status, std::string_view body) {
  json::Value parsed = json::Value::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) {
    auto it = parsed.find("error");
    if (it != parsed.end() && it->is_string()) return it->get<std::string>();
  }
  std::string_view trimmed = trim_white(body);
  if (!trimmed.empty() && trimmed.front() != '<' && char_count(trimmed) <= 200) return std::string(trimmed);
  return fmt::format("HTTP {}", status);
}

namespace {

// An error answer carries a message or a note, never megabytes.
constexpr std::size_t kErrorBodyLimit = std::size_t{4} << 20;

// A 409 must carry a readable body that parses as ConflictBody and includes a note. A read
// failure, a parse failure or a missing note each becomes a malformed error rather than a
// conflict.
ApiError conflict_error(const tl::expected<std::string, http::HttpError>& body) {
  if (!body) return ApiError::malformed("conflict body: " + body.error().message);
  auto conflict = models::ConflictBody::from_json(*body);
  if (!conflict) return ApiError::malformed("conflict body: " + conflict.error().display());
  if (!conflict->note) return ApiError::malformed("409 without a note body");
  return ApiError::conflict(std::move(*conflict->note));
}

// Statuses 401, 402, 404 and 429 have their own kinds and drop the body. 502–504 and the range
// 520–530 count as offline. Any other status becomes a server error carrying its code and
// error_message's text.
ApiError status_error(int status, const std::string& text) {
  switch (status) {
    case 401:
      return ApiError::unauthorized();
    case 402:
      return ApiError::credits_exhausted();
    case 404:
      return ApiError::not_found();
    case 429:
      return ApiError::rate_limited();
    case 502:
    case 503:
    case 504:
      return ApiError::offline();
    default:
      break;
  }
  if (status >= 520 && status <= 530) return ApiError::offline();
  auto code = static_cast<std::uint16_t>(status);
  return ApiError::server(code, error_message(code, text));
}

}  // namespace

// A 2xx answer is passed on with its body still unread, so the caller decodes or streams it.
Task<ApiResult<http::Response>> check_response(http::Response response) {
  int status = response.status();
  if (status >= 200 && status <= 299) co_return std::move(response);
  // The body is read before the map, also for kinds that do not keep it; an
  // unreadable (or unreasonably long) body counts as empty.
  auto body = co_await response.read_all(kErrorBodyLimit);
  // A 409 gets the raw read result, so that its read failure can be reported. Every other status
  // gets the body decoded by its charset, or an empty text when the read failed.
  ApiError error = status == 409 ? conflict_error(body)
                                 : status_error(status, body ? body_text(*body, response.header("Content-Type"))
                                                             : std::string());
  co_return tl::unexpected(std::move(error));
}

// max_values caps how many JSON values the parser accepts. A parse error is reported without any
// of the body text, unlike decode_failure.
Task<ApiResult<json::Value>> decode_value(http::Response response, std::size_t max_values) {
  auto body = co_await detail::read_body(response);
  if (!body) co_return tl::unexpected(body.error());
  // A body of only ASCII white space, including an empty one, decodes as JSON null rather than as
  // an error.
  bool blank = body->find_first_not_of(" \t\n\f\r") == std::string::npos;
  if (blank) co_return json::Value(nullptr);
  auto value = json::parse_value(*body, max_values);
  if (!value) co_return tl::unexpected(ApiError::malformed(value.error().display()));
  co_return std::move(*value);
}

Task<ApiResult<json::Value>> send_json(const ApiClient& client, std::string_view method, std::string_view path,
                                       std::optional<std::chrono::milliseconds> timeout,
                                       std::optional<json::Value> body, std::optional<AnswerLimit> limit) {
  // The method is checked before any request is built, because it goes into the request line as it
  // is.
  if (!http::is_token(method)) co_return tl::unexpected(ApiError::transport("invalid HTTP method"));
  ApiRequest request = client.request(method, path);
  if (timeout) request.timeout(*timeout);
  if (limit) request.answer_limit(*limit);
  // The replace handler substitutes invalid UTF-8 inside strings instead of failing the dump.
  if (body) request.json_body(body->dump(-1, ' ', false, json::Value::error_handler_t::replace));
  auto answer = co_await std::move(request).send();
  if (!answer) co_return tl::unexpected(answer.error());
  auto checked = co_await check_response(std::move(*answer));
  if (!checked) co_return tl::unexpected(checked.error());
  // Without a limit there is no cap on the number of values.
  co_return co_await decode_value(std::move(*checked), limit ? limit->values : SIZE_MAX);
}

// The body is streamed in pieces of at most 8192 bytes against a declared total length. The shared
// State keeps the body and offset alive for every copy of the pull callback.
http::StreamBody upload_chunks(std::string body, std::shared_ptr<Progress> progress) {
  struct State {
    std::string body;
    std::size_t offset = 0;
    std::shared_ptr<Progress> progress;
  };
  auto state = std::make_shared<State>(State{std::move(body), 0, std::move(progress)});
  std::uint64_t length = state->body.size();
  return http::StreamBody{length, [state]() -> std::optional<std::string> {
                            const std::size_t total = state->body.size();
                            // Returning nullopt ends the stream; an empty body ends on the first
                            // pull, without a progress call.
                            if (state->offset == total) return std::nullopt;
                            std::size_t end = std::min(state->offset + 8192, total);
                            std::string piece = state->body.substr(state->offset, end - state->offset);
                            // Progress gets the bytes handed out so far, counting this piece. For
                            // 20000 bytes it sees (8192, 20000), (16384, 20000) and then (20000,
                            // 20000).
                            if (state->progress && *state->progress) (*state->progress)(end, total);
                            state->offset = end;
                            return piece;
                          }};
}

// Empty, "." and ".." are refused, since they would change the path's structure rather than name
// one segment.
ApiResult<std::string> path_segment(std::string_view text) {
  if (text.empty() || text == "." || text == "..") {
    return tl::unexpected(ApiError::transport("invalid path segment"));
  }
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Letters, digits and "-._~" are kept. Every other byte, including '/', is written as % and
    // two upper-case hex digits: "a b" becomes "a%20b", and the two bytes of "é" become "%C3%A9".
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace quillet::api
