#pragma once
// Command lines to the recorder and single questions: one short-lived
// recorder process per question, one command, the first answer of the asked
// type, then the process's input is closed and it is given a moment to exit
// before it is killed and reaped.
#include "commands/error.h"
#include "json/value.h"
#include "recording/lines.h"
#include "recording/process.h"

#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::recorder {

// Compact JSON (keys in byte order) and one line feed.
std::string command_line(const json::Value& command);
// {"cmd":"pause","paused":<paused>} as a line.
std::string pause_line(bool paused);
inline constexpr std::string_view kStopLine = "{\"cmd\":\"stop\"}\n";

// Writes the whole line; the error's text on failure.
asio::awaitable<tl::expected<void, std::string>> write_line(asio::posix::stream_descriptor& input,
                                                             std::string_view line);

// Relays the recorder's standard error to the debug log, line by line, until
// the pipe ends. Lines are logged lossily and shortened. Nothing without a pipe.
void drain_stderr(asio::any_io_executor executor, std::optional<asio::posix::stream_descriptor> pipe);

// The first object of the expected "type" on the output; none at its end.
asio::awaitable<std::optional<json::Value>> read_reply(LineReader& reader, std::string expected_type);

// Waits for the child to exit, else kills and reaps it. Owns the handle.
asio::awaitable<void> reap_child(std::unique_ptr<RecorderProcess> process, std::chrono::steady_clock::duration grace);

struct QuestionTimes {
  std::chrono::steady_clock::duration answer = std::chrono::seconds(60);
  std::chrono::steady_clock::duration exit = std::chrono::seconds(3);
};

// Asks the recorder found by `find_recorder` one question.
asio::awaitable<tl::expected<json::Value, error::IpcError>> ask_recorder(json::Value command,
                                                                         std::string expected_type,
                                                                         QuestionTimes times = {});
// The same with an already started process (for callers that start it themselves).
asio::awaitable<tl::expected<json::Value, error::IpcError>> ask_process(std::unique_ptr<RecorderProcess> process,
                                                                        json::Value command,
                                                                        std::string expected_type,
                                                                        QuestionTimes times);

}  // namespace quillet::recorder
