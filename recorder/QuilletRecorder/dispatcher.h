#pragma once
// Turns one command line into the action it names. Runs on the main queue.

#include <memory>
#include <string>

#include "QuilletRecorder/command_reader.h"
#include "QuilletRecorder/echo_text.h"

namespace quillet::recorder {

class Meeting;

// The user's current locale identifier, such as "en_US".
std::string current_locale_identifier();

void handle_command(const CommandLine& line, const std::shared_ptr<Meeting>& meeting);

}  // namespace quillet::recorder
