#pragma once
// Text from outside (a command line, a calendar) made fit for a JSON line.

#include <string>

namespace quillet::recorder {

// Longest text of a command line that an error line echoes back.
inline constexpr size_t kMaxEchoBytes = 1024;

// At most `limit` bytes of `text`, cut at a character boundary, with invalid
// UTF-8 replaced so that the text can always be written as JSON.
std::string echo_text(const std::string& text, size_t limit = kMaxEchoBytes);

}  // namespace quillet::recorder
