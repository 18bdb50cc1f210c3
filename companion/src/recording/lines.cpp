/*
 * Buffers pipe reads in pending_ and splits them at line feeds. Once pending_ passes the cap
 * without a line feed, it is cleared and overlong_ set, so the rest of that line is dropped as
 * well. The UTF-8 helpers step through a line with utf8_sequence_length, where 0 marks an invalid
 * byte.
 */
#include "recording/lines.h"

#include "base/utf8.h"

#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <array>

namespace quillet::recorder {

LineReader::LineReader(asio::posix::stream_descriptor pipe, std::size_t line_cap)
    : pipe_(std::move(pipe)), line_cap_(line_cap) {}

asio::awaitable<std::optional<std::string>> LineReader::next_line() {
  std::array<char, kReadBuffer> buffer;
  for (;;) {
    if (auto lf = pending_.find('\n'); lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      // This line feed ends an overlong line, whose tail is thrown away before the next line is
      // looked for.
      if (std::exchange(overlong_, false)) continue;
      co_return line;
    }
    if (pending_.size() > line_cap_) {
      // Keep nothing of an overlong line; its end is dropped when it comes.
      pending_.clear();
      overlong_ = true;
    }
    if (ended_) {
      // A stream that ends inside an overlong line yields nothing for it.
      if (std::exchange(overlong_, false)) pending_.clear();
      if (pending_.empty()) co_return std::nullopt;
      co_return std::exchange(pending_, {});
    }
    asio::error_code ec;
    std::size_t n = co_await pipe_.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) {
      ended_ = true;
      continue;
    }
    if (ec) co_return std::nullopt;
    pending_.append(buffer.data(), n);
  }
}

bool is_utf8(std::string_view line) {
  while (!line.empty()) {
    std::size_t n = base::utf8_sequence_length(line);
    if (n == 0) return false;
    line.remove_prefix(n);
  }
  return true;
}

std::string lossy_text(std::string_view line, std::size_t limit) {
  std::string out;
  while (!line.empty()) {
    std::size_t n = base::utf8_sequence_length(line);
    std::string_view piece = n ? line.substr(0, n) : std::string_view("\xEF\xBF\xBD");
    // The ellipsis (3 bytes) is appended beyond `limit`, so the result can be up to limit + 3
    // bytes long.
    if (out.size() + piece.size() > limit) {
      out += "\xE2\x80\xA6";
      break;
    }
    out += piece;
    line.remove_prefix(n ? n : 1);
  }
  return out;
}

}  // namespace quillet::recorder
