/*
 * Splits a server-sent-events body into lines, groups the lines into messages at blank lines,
 * turns messages into known notices, and computes the reconnect wait. push keeps the unfinished
 * tail in buffer_ between calls. take_line holds the pending event name and data lines until a
 * blank line emits them.
 */
#include "events/parser.h"

#include "api/body_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

namespace quillet::events {

tl::expected<std::vector<Message>, std::string> Parser::push(std::string_view chunk) {
  std::vector<Message> out;
  buffer_.append(chunk);
  std::size_t start = 0;
  bool too_long = false;
  for (;;) {
    std::size_t feed = buffer_.find('\n', start);
    if (feed == std::string::npos) break;
    std::string_view line(buffer_.data() + start, feed - start);
    // A CR before the LF is dropped so CRLF lines read like LF lines; a lone CR is not a line end.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = feed + 1;
    // A complete line longer than the limit stops the loop before it is taken, and the check after
    // the loop then clears the parser and fails.
    too_long = line.size() > limit_;
    if (too_long) break;
    take_line(line, out);
    if (data_bytes_ > limit_) break;
  }
  // Only the consumed prefix is erased. The tail without a newline waits for the next chunk, and
  // the push fails if that tail alone grows past the limit.
  buffer_.erase(0, start);
  if (too_long || buffer_.size() > limit_ || data_bytes_ > limit_) {
    buffer_.clear();
    event_.clear();
    data_.clear();
    data_bytes_ = 0;
    return tl::unexpected(fmt::format("event stream line longer than {} bytes", limit_));
  }
  return out;
}

void Parser::take_line(std::string_view raw, std::vector<Message>& out) {
  std::string line = api::utf8_lossy(raw);
  if (line.empty()) {
    if (!data_.empty() || !event_.empty()) {
      // A block with only an event field still yields a message, with empty data, and a block
      // naming no event is called "message".
      Message m{event_.empty() ? "message" : event_, {}};
      for (std::size_t i = 0; i < data_.size(); ++i) {
        if (i) m.data.push_back('\n');
        m.data += data_[i];
      }
      out.push_back(std::move(m));
    }
    event_.clear();
    data_.clear();
    data_bytes_ = 0;
    return;
  }
  // A line beginning with ':' is a comment and is skipped.
  if (line.front() == ':') return;
  std::string_view field = line;
  std::string_view value;
  if (auto colon = line.find(':'); colon != std::string::npos) {
    field = std::string_view(line).substr(0, colon);
    value = std::string_view(line).substr(colon + 1);
    // Only one space after the colon is removed, and a line with no colon is a field name with an
    // empty value.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    // Each data line counts its bytes plus one for the joining newline, so data lines "ab" and "c"
    // count 5 bytes.
    data_bytes_ += value.size() + 1;
    data_.emplace_back(value);
  } else if (field == "event") {
    event_ = std::string(value);
  }
}

std::optional<ServerEvent> decode(const Message& message) {
  if (message.event == "change") {
    auto change = api::models::NoteChange::from_json(message.data);
    if (!change) return std::nullopt;
    return ServerEvent(std::move(*change));
  }
  if (message.event == "resync") return ServerEvent(ResyncEvent{});
  if (message.event == "hello") {
    auto hello = api::models::Hello::from_json(message.data);
    if (!hello) return std::nullopt;
    return ServerEvent(*hello);
  }
  return std::nullopt;
}

std::chrono::milliseconds backoff(std::uint32_t n, std::uint8_t jitter_byte) {
  // The exponent is capped at 6 before the shift, and the resulting 64 s is capped to 60 s. For
  // example, n = 3 with jitter byte 250 gives 8000 + 1000 = 9000 ms.
  std::uint32_t exponent = std::min<std::uint32_t>(n, 6);
  std::int64_t seconds = std::min<std::int64_t>(std::int64_t{1} << exponent, 60);
  return std::chrono::milliseconds(seconds * 1000 + jitter_byte * 4);
}

std::chrono::milliseconds backoff(std::uint32_t n) {
  std::random_device random;
  // Only the low byte of the random word is used, so the jitter stays between 0 and 1020 ms.
  return backoff(n, static_cast<std::uint8_t>(random() & 0xff));
}

}  // namespace quillet::events
