#pragma once
// Text that a page hands the program for a log or timing line is written
// with its control characters escaped, so a page cannot start a line of its
// own or rewrite the terminal.
#include <string>
#include <string_view>

namespace quillet::log_text {

// "\n", "\r" and "\t" as those two-character escapes, a backslash doubled,
// every other C0 control, DEL and the C1 controls (U+0080-U+009F) as \u{XX}.
// Everything else is kept byte for byte.
std::string escape_controls(std::string_view text);

}  // namespace quillet::log_text
