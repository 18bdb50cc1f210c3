#pragma once
// The recorder's one way out: every message is a JSON object written as one line
// on standard output; every diagnostic is a text line on standard error.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillet::meeting_audio::output {

using Message = nlohmann::json;
using Sink = std::function<void(const Message&)>;
using LogSink = std::function<void(const std::string&)>;

void emit(const Message& message);
// {"type": "error", "code": code, "message": message}
void error(const std::string& code, const std::string& message);
void log(const std::string& text);

// Replaceable at any time; a replacement receives every later message or text.
Sink sink();
void set_sink(Sink sink);
LogSink log_sink();
void set_log_sink(LogSink sink);

// Called once when standard output is found closed (the reader has gone).
void set_closed_handler(std::function<void()> handler);
// Waits until every line handed to the standard-output writer is written.
void flush();

// Whether the standard-output writer may drop the message while its reader
// lags: only "level" lines, which the next one replaces anyway.
bool droppable(const Message& message);

// The serialised line for a message, with its line feed, or "" when the message
// cannot be written as JSON (a number that is not finite, text that is not UTF-8).
std::string serialize_line(const Message& message);

}  // namespace quillet::meeting_audio::output
