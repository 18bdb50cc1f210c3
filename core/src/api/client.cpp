/*
 * Configures the server client and decides which base URLs it may use: https with any host, or
 * plain http to a loopback host only. The environment can override the built-in address. The base
 * URL, token and workspace sit in shared named read-write locks that copies of a client share, and
 * a failed lock stops the program. Each request reads these at build time and adds the session
 * headers. A bad path or base URL is recorded in the request and reported when it is sent, with
 * nothing sent over the network.
 */
#include "api/client.h"

#include "api/body_text.h"
#include "base/ascii_case.h"
#include "base/log.h"
#include "http/header_check.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace quillet::api {
namespace {

constexpr const char* kTarget = "quillet_core::api";

// Logs the message and also writes it to stderr before aborting, so it is visible even when
// logging is not set up.
[[noreturn]] void stop_program(std::string_view message) {
  QLOG_ERROR(kTarget, "{}", message);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

// The value is copied out under the read lock. A lock failure stops the program, named by the
// lock's name.
template <typename T>
T read_cell(const base::NamedRwLock<T>& cell) {
  auto guard = cell.read();
  if (!guard) stop_program(guard.error().name);
  return **guard;
}

template <typename T>
void write_cell(base::NamedRwLock<T>& cell, T value) {
  auto guard = cell.write();
  if (!guard) stop_program(guard.error().name);
  **guard = std::move(value);
}

// An empty string counts as absent, so no empty workspace header is ever sent.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (host.substr(0, 4) != "127.") return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace

// Removes every trailing slash, so base + "/path" joins with a single slash.
std::string normalize_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// The scheme is matched case-insensitively. The authority ends at the first '/', '?' or '#', and
// any '@' rejects it. For http, the port is dropped before the loopback check, and a bracketed
// host is kept through ']': authority "LOCALHOST:8080" gives host "localhost".
bool is_allowed_base_url(std::string_view base) {
  bool https = base::starts_with_ignoring_case(base, "https://");
  if (!https && !base::starts_with_ignoring_case(base, "http://")) return false;
  std::string_view authority = base.substr(https ? 8 : 7);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  if (https) return true;
  return is_loopback_host(
      base::to_lower(authority.substr(0, authority.front() == '[' ? authority.find(']') + 1 : authority.find(':'))));
}

// Returns nothing when the variable is unset, not valid UTF-8, empty after trimming white space
// and trailing slashes, or not an allowed base URL. Only the last case logs a warning. The caller
// then uses its own default.
std::optional<std::string> address_from_environment(const char* name) {
  const char* env = std::getenv(name);
  if (!env) return std::nullopt;
  std::string_view raw(env);
  if (utf8_lossy(raw) != raw) return std::nullopt;
  std::string base = normalize_base(trim_white(raw));
  if (base.empty()) return std::nullopt;
  if (!is_allowed_base_url(base)) {
    QLOG_WARN(kTarget, "{} must use https (plain http only for a loopback host); it is not used", name);
    return std::nullopt;
  }
  return base;
}

std::string server_base_url() {
  return address_from_environment("QUILLET_BASE_URL").value_or(std::string(kBuiltInBaseUrl));
}

// A client kind that is not printable ASCII stops the program, while an invalid application header
// is just left out. The user agent uses the application's version when one is given, otherwise
// "0.1.0".
ApiClient::ApiClient(asio::any_io_executor executor, std::string_view base_url,
                     std::optional<std::string> client_kind, std::optional<Application> application,
                     Timeouts timeouts) {
  http::ClientConfig config;
  if (client_kind) {
    if (!http::is_visible_ascii(*client_kind)) stop_program("the client kind must be printable ASCII");
    config.default_headers.emplace_back("X-Quillet-Client", *client_kind);
  }
  std::string version = "0.1.0";
  if (application) {
    std::string app = application->name + "/" + application->version;
    if (http::is_valid_header_value(app)) config.default_headers.emplace_back("X-Quillet-App", app);
    version = application->version;
  }
  config.user_agent = fmt::format("quillet-desktop/{} ({})", version, "linux");
  config.request_timeout = timeouts.request;
  config.connect_timeout = timeouts.connect;
  auto http = http::HttpClient::create(std::move(executor), std::move(config));
  if (!http) stop_program("failed to build HTTP client");
  http_ = std::make_shared<const http::HttpClient>(std::move(*http));
  base_url_ = std::make_shared<base::NamedRwLock<std::string>>("base url lock", normalize_base(base_url));
  token_ = std::make_shared<Cell>("token lock");
  workspace_ = std::make_shared<Cell>("workspace lock");
}

std::string ApiClient::base_url() const { return read_cell(*base_url_); }
std::optional<std::string> ApiClient::token() const { return read_cell(*token_); }
bool ApiClient::has_token() const { return token().has_value(); }
void ApiClient::set_token(std::optional<std::string> token) { write_cell(*token_, std::move(token)); }
std::optional<std::string> ApiClient::workspace() const { return read_cell(*workspace_); }
// Unlike set_token, an empty workspace is stored as absent.
void ApiClient::set_workspace(std::optional<std::string> workspace) {
  write_cell(*workspace_, non_empty(std::move(workspace)));
}

// The copy shares the HTTP client, but the base URL and token go into new locks, so later
// set_token or set_workspace calls on either client do not reach the other. The workspace is the
// given one, not this client's.
ApiClient ApiClient::snapshot_in(std::optional<std::string> workspace) const {
  ApiClient copy;
  copy.http_ = http_;
  copy.base_url_ = std::make_shared<base::NamedRwLock<std::string>>("base url lock", base_url());
  copy.token_ = std::make_shared<Cell>("token lock", token());
  copy.workspace_ = std::make_shared<Cell>("workspace lock", non_empty(std::move(workspace)));
  return copy;
}

// The workspace is not compared.
bool ApiClient::same_credentials(const ApiClient& a, const ApiClient& b) {
  return a.base_url() == b.base_url() && a.token() == b.token();
}

ApiRequest ApiClient::request(std::string_view method, std::string_view path) const {
  return build(method, path, true);
}

ApiRequest ApiClient::request_without_session(std::string_view method, std::string_view path) const {
  return build(method, path, false);
}

// The base URL is read and checked again for every request, since it can change between requests.
// The URL is built even when invalid, and the error is kept for send. Session headers are added
// only when asked for and only when a value is present.
ApiRequest ApiClient::build(std::string_view method, std::string_view path, bool with_session) const {
  std::string base = base_url();
  http::Request req;
  req.method = std::string(method);
  req.url = base + std::string(path);
  std::optional<ApiError> invalid;
  if (path.empty() || path.front() != '/') {
    invalid = ApiError::transport("the request path must begin with \"/\"");
  } else if (!is_allowed_base_url(base)) {
    invalid = ApiError::transport("the server's base URL must use https (plain http only for a loopback host)");
  }
  if (with_session) {
    if (auto token = this->token()) req.header("Authorization", "Bearer " + *token);
    if (auto ws = workspace()) req.header("X-Quillet-Workspace", *ws);
  }
  return ApiRequest(http_, std::move(req), std::move(invalid));
}

ApiRequest& ApiRequest::header(std::string name, std::string value) {
  request_.header(std::move(name), std::move(value));
  return *this;
}

ApiRequest& ApiRequest::timeout(std::chrono::milliseconds limit) {
  request_.timeout = limit;
  return *this;
}

// Only the byte caps go into the request; send_json passes the values cap to decode_value itself.
ApiRequest& ApiRequest::answer_limit(const AnswerLimit& limit) {
  request_.max_wire_bytes = limit.wire_bytes;
  request_.max_body_bytes = limit.body_bytes;
  return *this;
}

ApiRequest& ApiRequest::json_body(std::string text) {
  request_.json(std::move(text));
  return *this;
}

ApiRequest& ApiRequest::body(http::Body body) {
  request_.body = std::move(body);
  return *this;
}

// A request marked invalid at build time fails here without being sent.
Task<ApiResult<http::Response>> ApiRequest::send() {
  if (invalid_) co_return tl::unexpected(*invalid_);
  auto answer = co_await http_->send(std::move(request_));
  if (!answer) co_return tl::unexpected(ApiError::from_http_error(answer.error()));
  co_return std::move(*answer);
}

}  // namespace quillet::api
