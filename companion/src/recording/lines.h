#pragma once
// Line reading from the recorder's pipes with bounded memory. A recorder that
// floods a pipe without line breaks cannot grow our buffers past the line
// cap: the rest of such a line is dropped and reading goes on at the next
// line. Bytes are not checked here; callers decide what an invalid UTF-8
// line means (a question skips it, the error relay logs it lossily), so a
// bad line never stops the reading before the real end of the stream.
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::recorder {

inline constexpr std::size_t kReadBuffer = 8192;
inline constexpr std::size_t kLineCap = 1 << 20;

class LineReader {
 public:
  explicit LineReader(asio::posix::stream_descriptor pipe, std::size_t line_cap = kLineCap);

  // The next line without its line feed (a last line without one counts);
  // none at the end of the stream or on a read failure. A line longer than
  // the cap is skipped whole.
  asio::awaitable<std::optional<std::string>> next_line();

 private:
  asio::posix::stream_descriptor pipe_;
  std::size_t line_cap_;
  std::string pending_;
  bool overlong_ = false;
  bool ended_ = false;
};

// The line as UTF-8 text: invalid sequences become U+FFFD, and only the first
// `limit` bytes are kept (cut on a character boundary, "…" marking the cut).
std::string lossy_text(std::string_view line, std::size_t limit);
bool is_utf8(std::string_view line);

}  // namespace quillet::recorder
