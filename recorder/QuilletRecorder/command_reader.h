#pragma once
// Reads commands from a file descriptor, one line each, on the calling thread.

#include <functional>
#include <string>
#include <string_view>

namespace quillet::recorder {

// Longest command line taken; a longer one is answered as a bad command.
inline constexpr size_t kMaxCommandLineBytes = 1 << 20;

// Removes Unicode space separators and tabs (not line ends) from both ends.
std::string_view trim_command_line(std::string_view line);

struct CommandLine {
  std::string text;       // trimmed, never empty
  bool too_long = false;  // the line exceeded the cap; `text` holds its start
};

// Calls `on_line` for every non-empty trimmed line and `on_end` once at the end
// of input or on a read error.
void read_commands(int fd, const std::function<void(CommandLine)>& on_line,
                   const std::function<void()>& on_end);

}  // namespace quillet::recorder
