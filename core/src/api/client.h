#pragma once
// The one client through which the program talks to its server's REST
// interface. It holds the shared HTTP client, the server's base URL, the
// session token and the current workspace, and builds every request with the
// identifying headers, the bearer token when one is set and the workspace
// header when a workspace is set.
//
// Locks: "base url lock", "token lock", "workspace lock", each around its own
// value and never held together or across a wait; `request` reads them one
// after the other in that order.
#include "api/error.h"
#include "api/models/note.h"
#include "api/models/note_input.h"
#include "base/named_lock.h"
#include "http/client.h"
#include "json/value.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillet::api {

template <typename T>
using Task = asio::awaitable<T>;
template <typename T>
using ApiResult = tl::expected<T, ApiError>;

inline constexpr std::string_view kBuiltInBaseUrl = "https://api.quillet.app";

// The address in the environment variable `name`, trimmed and without trailing
// "/"; nothing when it is unset, empty, not UTF-8 or not allowed (see below).
std::optional<std::string> address_from_environment(const char* name);
// The base URL of this run: QUILLET_BASE_URL trimmed and without trailing "/",
// or the built-in address when that is unset, empty, or not allowed (plain
// http is allowed only for a loopback host).
std::string server_base_url();
// The text with every trailing "/" removed.
std::string normalize_base(std::string_view base);
// https with a host, or http to localhost, 127.0.0.0/8 or [::1].
bool is_allowed_base_url(std::string_view base);

struct Application {
  std::string name;
  std::string version;
};

// Time limits of the HTTP client; tests shorten them.
struct Timeouts {
  std::chrono::milliseconds request{30'000};
  std::chrono::milliseconds connect{10'000};
};

class ApiClient;

// The most one answer may cost, set per route: its body as it travels
// (compressed) and decoded, and the values its JSON may hold. A larger answer
// fails the call instead of the program's memory.
struct AnswerLimit {
  std::uint64_t wire_bytes;
  std::size_t body_bytes;
  std::size_t values;
};

// A request under construction: extra headers, a time-out, a body; then send.
class ApiRequest {
 public:
  ApiRequest& header(std::string name, std::string value);
  ApiRequest& timeout(std::chrono::milliseconds limit);
  // Bounds the answer's body as it travels and when it is read whole.
  ApiRequest& answer_limit(const AnswerLimit& limit);
  ApiRequest& json_body(std::string text);
  ApiRequest& body(http::Body body);
  // Sends (once: the request is used up); a failure of the HTTP layer becomes
  // an ApiError. The answer's status is not checked here (see check_response).
  Task<ApiResult<http::Response>> send();

 private:
  friend class ApiClient;
  ApiRequest(std::shared_ptr<const http::HttpClient> http, http::Request request, std::optional<ApiError> invalid)
      : http_(std::move(http)), request_(std::move(request)), invalid_(std::move(invalid)) {}
  std::shared_ptr<const http::HttpClient> http_;
  http::Request request_;
  std::optional<ApiError> invalid_;  // a request that must not be sent
};

class ApiClient {
 public:
  // Builds the client; a failure to build the HTTP client stops the program
  // ("failed to build HTTP client"), as does a client kind that is not
  // printable ASCII.
  ApiClient(asio::any_io_executor executor, std::string_view base_url, std::optional<std::string> client_kind,
            std::optional<Application> application, Timeouts timeouts = {});

  std::string base_url() const;
  std::optional<std::string> token() const;
  bool has_token() const;
  void set_token(std::optional<std::string> token);
  std::optional<std::string> workspace() const;
  void set_workspace(std::optional<std::string> workspace);  // "" is stored as absent

  // A client that shares the HTTP client and holds copies of the base URL and
  // token, and the given workspace ("" counts as absent), in cells of its own.
  ApiClient snapshot_in(std::optional<std::string> workspace) const;
  static bool same_credentials(const ApiClient& a, const ApiClient& b);

  // A request for the base URL followed by `path` (which must begin with "/"),
  // with the token and workspace headers when set.
  ApiRequest request(std::string_view method, std::string_view path) const;
  // The same without token and workspace: the default headers only.
  ApiRequest request_without_session(std::string_view method, std::string_view path) const;

  // Typed calls. Ids and keys are percent-encoded into the path.
  Task<ApiResult<models::Note>> get_note(std::string id) const;
  Task<ApiResult<models::Note>> create_note(models::NoteInput input) const;
  Task<ApiResult<models::Note>> update_note(std::string id, models::NoteInput input) const;
  Task<ApiResult<models::Note>> patch_data(std::string id, json::Value patch) const;
  struct File {
    std::string bytes;
    std::string content_type;
  };
  Task<ApiResult<File>> file_bytes(std::string key) const;
  // GET /api/files/KEY with its status checked; the body is left to read
  // piece by piece (large files never sit in memory whole).
  Task<ApiResult<http::Response>> open_file(std::string key) const;
  // The content type of a file answer: the server's when it is plain text,
  // else the type of the key's extension, else "application/octet-stream".
  static std::string file_content_type(const http::Response& answer, std::string_view key);
  Task<ApiResult<json::Value>> meeting_prep(std::string id) const;

 private:
  using Cell = base::NamedRwLock<std::optional<std::string>>;
  ApiClient() = default;
  ApiRequest build(std::string_view method, std::string_view path, bool with_session) const;

  std::shared_ptr<const http::HttpClient> http_;
  std::shared_ptr<base::NamedRwLock<std::string>> base_url_;
  std::shared_ptr<Cell> token_;
  std::shared_ptr<Cell> workspace_;
};

// The answer unchanged for a 2xx status, else its error (reads the body).
Task<ApiResult<http::Response>> check_response(http::Response response);
// The server's message for a failed answer.
std::string error_message(std::uint16_t status, std::string_view body);
// The body of a checked answer as the record T (T::from_json), or Malformed
// "{reader's message} in: {first 400 characters of the body}".
template <typename T>
Task<ApiResult<T>> decode_body(http::Response response);
// The body as any JSON value; null for an empty (or blank) body. A body of
// more than `max_values` values is Malformed.
Task<ApiResult<json::Value>> decode_value(http::Response response, std::size_t max_values = SIZE_MAX);
// A JSON call with the method given as text; the time-out replaces the
// client's for this call only, and the limit bounds its answer.
Task<ApiResult<json::Value>> send_json(const ApiClient& client, std::string_view method, std::string_view path,
                                       std::optional<std::chrono::milliseconds> timeout,
                                       std::optional<json::Value> body,
                                       std::optional<AnswerLimit> limit = std::nullopt);

// A request body handed out in pieces of at most 8192 bytes; `progress`
// gets (bytes handed out so far, total) once per piece.
using Progress = std::function<void(std::uint64_t sent, std::uint64_t total)>;
http::StreamBody upload_chunks(std::string body, std::shared_ptr<Progress> progress);

// One path segment: percent-encoded; "", "." and ".." are refused.
ApiResult<std::string> path_segment(std::string_view text);

namespace detail {
// Reads the whole body; decoding is the caller's.
Task<ApiResult<std::string>> read_body(http::Response& response);
ApiError decode_failure(const std::string& reader_message, std::string_view body);
}  // namespace detail

template <typename T>
Task<ApiResult<T>> decode_body(http::Response response) {
  auto body = co_await detail::read_body(response);
  if (!body) co_return tl::unexpected(body.error());
  auto record = T::from_json(*body);
  if (!record) co_return tl::unexpected(detail::decode_failure(record.error().display(), *body));
  co_return std::move(*record);
}

}  // namespace quillet::api
