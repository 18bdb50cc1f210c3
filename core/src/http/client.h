#pragma once
// The HTTP client: libcurl's multi interface driven from Asio, so that many
// requests run at once on few threads. Certificate verification is always
// on; HTTP/2 is used where the server offers it; redirects are not followed.
// Copies share one engine and so one pool of connections; the engine (and
// with it libcurl's TLS library) starts with the first request.
#include "http/error.h"
#include "http/request.h"
#include "http/response.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet::http {

namespace detail {
class LazyEngine;
}

struct ClientConfig {
  std::vector<Header> default_headers;
  std::string user_agent;
  std::chrono::milliseconds request_timeout{30'000};  // whole exchange, to the end of the body
  std::chrono::milliseconds connect_timeout{10'000};
  // Refuses every URL that is not https, before anything is sent.
  bool https_only = false;
  // A file of certificate authorities trusted instead of the system's.
  std::optional<std::string> ca_file;
};

class HttpClient {
 public:
  // Fails when a default header or the user agent holds a byte that may not
  // stand in a header.
  static tl::expected<HttpClient, HttpError> create(asio::any_io_executor executor, ClientConfig config);

  // Sends the request; completes when the answer's status and headers are in.
  // A header value with a control byte fails here, before anything is sent.
  asio::awaitable<tl::expected<Response, HttpError>> send(Request request) const;

  const ClientConfig& config() const { return *config_; }

 private:
  HttpClient(std::shared_ptr<detail::LazyEngine> engine, std::shared_ptr<const ClientConfig> config)
      : engine_(std::move(engine)), config_(std::move(config)) {}
  std::shared_ptr<detail::LazyEngine> engine_;
  std::shared_ptr<const ClientConfig> config_;
};

}  // namespace quillet::http
