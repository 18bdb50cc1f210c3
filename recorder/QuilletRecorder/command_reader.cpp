#include "QuilletRecorder/command_reader.h"

#include <cerrno>
#include <unistd.h>

namespace quillet::recorder {

namespace {

// Byte length of a space separator or tab at the start of `s`, 0 when none.
size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s[0] == ' ' || s[0] == '\t') return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && b(1) == 0xA0) return 2;  // U+00A0
  if (s.size() >= 3) {
    unsigned cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if ((b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80 &&
        (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000)) {
      return 3;
    }
  }
  return 0;
}

size_t trailing_space(std::string_view s) {
  for (size_t len : {size_t{1}, size_t{2}, size_t{3}}) {
    if (s.size() >= len && leading_space(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_command_line(std::string_view line) {
  while (size_t n = leading_space(line)) line.remove_prefix(n);
  while (size_t n = trailing_space(line)) line.remove_suffix(n);
  return line;
}

void read_commands(int fd, const std::function<void(CommandLine)>& on_line,
                   const std::function<void()>& on_end) {
  std::string pending;
  bool overflowed = false;  // dropping the rest of a line that is too long
  std::string overflow_start;
  char chunk[65536];

  auto deliver = [&](std::string line, bool too_long) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto trimmed = trim_command_line(line);
    if (trimmed.empty()) return;
    on_line({std::string(trimmed), too_long});
  };

  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view data(chunk, static_cast<size_t>(n));
    while (!data.empty()) {
      size_t newline = data.find('\n');
      std::string_view piece = data.substr(0, newline);
      if (overflowed) {
        if (newline != std::string_view::npos) {
          deliver(std::move(overflow_start), true);
          overflowed = false;
          overflow_start.clear();
        }
      } else {
        pending.append(piece);
        if (pending.size() > kMaxCommandLineBytes) {
          overflowed = true;
          overflow_start = pending.substr(0, 256);
          pending.clear();
          if (newline != std::string_view::npos) {
            deliver(std::move(overflow_start), true);
            overflowed = false;
            overflow_start.clear();
          }
        } else if (newline != std::string_view::npos) {
          deliver(std::move(pending), false);
          pending.clear();
        }
      }
      if (newline == std::string_view::npos) break;
      data.remove_prefix(newline + 1);
    }
  }
  // A last line without a line end still counts.
  if (overflowed) {
    deliver(std::move(overflow_start), true);
  } else if (!pending.empty()) {
    deliver(std::move(pending), false);
  }
  on_end();
}

}  // namespace quillet::recorder
