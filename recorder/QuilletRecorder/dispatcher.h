#pragma once
// Turns one command line into the action it names. Runs on the main queue.

#include <memory>
#include <string>

#include "QuilletRecorder/command_reader.h"

namespace quillet::recorder {

class Meeting;

// Longest text of a command line that an error line echoes back.
inline constexpr size_t kMaxEchoBytes = 1024;

// The user's current locale identifier, such as "en_US".
std::string current_locale_identifier();

// At most `limit` bytes of `text`, cut at a character boundary, with invalid
// UTF-8 replaced so that the text can always be written as JSON.
std::string echo_text(const std::string& text, size_t limit = kMaxEchoBytes);

void handle_command(const CommandLine& line, const std::shared_ptr<Meeting>& meeting);

}  // namespace quillet::recorder
