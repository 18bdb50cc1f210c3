#pragma once
// An answer whose status and headers have arrived. The body streams in after
// them: read it piece by piece (server-sent events) or whole. Dropping the
// response stops the transfer.
#include "http/error.h"
#include "http/request.h"

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::http {

namespace detail {
struct Transfer;
class TransferHandle;
}  // namespace detail

class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const { return status_; }
  const std::vector<Header>& headers() const { return headers_; }
  // The first header of that name (any letter case), as its raw bytes.
  std::optional<std::string> header(std::string_view name) const;

  // The next piece of the body; nullopt at its end.
  asio::awaitable<tl::expected<std::optional<std::string>, HttpError>> read_chunk();
  // The rest of the body. A body longer than `limit` bytes (by default the
  // request's own bound, else the general one) fails (kind Other) instead of
  // growing without bound.
  static constexpr std::size_t kWholeBodyLimit = std::size_t{256} << 20;
  asio::awaitable<tl::expected<std::string, HttpError>> read_all(std::optional<std::size_t> limit = std::nullopt);

 private:
  friend class HttpClient;
  Response(int status, std::vector<Header> headers, std::unique_ptr<detail::TransferHandle> transfer);

  int status_;
  std::vector<Header> headers_;
  std::size_t body_limit_ = kWholeBodyLimit;
  std::unique_ptr<detail::TransferHandle> transfer_;
};

}  // namespace quillet::http
