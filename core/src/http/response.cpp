#include "http/response.h"

#include "base/ascii_case.h"
#include "http/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace quillet::http {
namespace {

// What the announced length may set aside at once.
constexpr std::size_t kReservedAhead = std::size_t{4} << 20;

}  // namespace

HttpError body_too_large(std::size_t limit) {
  return {HttpError::Kind::Other, fmt::format("body larger than {} bytes", limit)};
}

Response::Response(int status, std::vector<Header> headers, std::unique_ptr<detail::TransferHandle> transfer)
    : status_(status), headers_(std::move(headers)), transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers_) {
    if (base::equals_ignoring_case(n, name)) return v;
  }
  return std::nullopt;
}

asio::awaitable<tl::expected<std::optional<std::string>, HttpError>> Response::read_chunk() {
  if (!transfer_) co_return std::optional<std::string>{};
  auto& t = transfer_->transfer();
  for (;;) {
    {
      std::lock_guard lock(t.mutex);
      if (!t.body.empty()) {
        std::string piece = std::move(t.body);
        t.body.clear();
        if (t.paused) transfer_->resume();
        co_return std::optional<std::string>(std::move(piece));
      }
      if (t.done) {
        if (t.error) co_return tl::unexpected(*t.error);
        co_return std::optional<std::string>{};
      }
    }
    co_await t.signal.wait();
  }
}

asio::awaitable<tl::expected<std::string, HttpError>> Response::read_all(std::optional<std::size_t> bound) {
  const std::size_t limit = bound.value_or(body_limit_);
  std::string all;
  // The announced length (within the limit) saves regrowing the text piece by
  // piece; it is only a hint, the body read decides, and it reserves no more
  // than a few pieces' worth: the server's word sizes no allocation.
  if (auto length = header("Content-Length")) {
    std::size_t announced = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), announced);
    if (ec == std::errc() && end == length->data() + length->size() && announced <= limit) {
      all.reserve(std::min(announced, kReservedAhead));
    }
  }
  for (;;) {
    auto piece = co_await read_chunk();
    if (!piece) co_return tl::unexpected(piece.error());
    if (!*piece) co_return all;
    if ((*piece)->size() > limit - all.size()) {
      transfer_.reset();  // stops the transfer
      co_return tl::unexpected(body_too_large(limit));
    }
    all += **piece;
  }
}

}  // namespace quillet::http
