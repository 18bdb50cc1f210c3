#include "pages/log_text.h"

#include <fmt/format.h>

namespace quillet::log_text {

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:02x}}}", c);
    else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += fmt::format("\\u{{{:02x}}}", static_cast<unsigned char>(text[++i]));
    } else out += static_cast<char>(c);
  }
  return out;
}

}  // namespace quillet::log_text
