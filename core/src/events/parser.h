#pragma once
// The server-sent-events reader of the server's change notices: lines into
// messages (event name and data), and messages into the notices the program
// knows (change, resync, hello).
//
// A line, and the data of one message, may not grow past a limit: a server
// that never ends a line cannot make the reader hold ever more memory.
#include "api/models/change_feed.h"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillet::events {

struct Message {
  std::string event;  // "message" when the block named none
  std::string data;   // the data lines joined with "\n"
};

class Parser {
 public:
  static constexpr std::size_t kDefaultLimit = std::size_t{1} << 20;
  explicit Parser(std::size_t limit = kDefaultLimit) : limit_(limit) {}

  // Appends a piece of the body; the messages that it completed, in order.
  // Fails once a line or a message's data passes the limit; the parser is
  // then cleared and the connection should be dropped.
  tl::expected<std::vector<Message>, std::string> push(std::string_view chunk);

 private:
  void take_line(std::string_view line, std::vector<Message>& out);

  std::size_t limit_;
  std::string buffer_;
  std::string event_;
  std::vector<std::string> data_;
  std::size_t data_bytes_ = 0;
};

struct ResyncEvent {};
using ServerEvent = std::variant<api::models::NoteChange, ResyncEvent, api::models::Hello>;

// "change" (a NoteChange), "resync", "hello" (a Hello); anything else, or
// data that does not read, gives nothing.
std::optional<ServerEvent> decode(const Message& message);

// The wait before the next connection after the n-th failure in a row:
// min(2^min(n, 6), 60) s plus `jitter_byte` × 4 ms.
std::chrono::milliseconds backoff(std::uint32_t n, std::uint8_t jitter_byte);
// The same with a byte from the system's random source.
std::chrono::milliseconds backoff(std::uint32_t n);

}  // namespace quillet::events
