#include "QuilletRecorder/echo_text.h"

#include <string_view>

#include "base/utf8.h"

namespace quillet::recorder {

std::string echo_text(const std::string& text, size_t limit) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // The JSON writer takes only well-formed UTF-8; anything else becomes U+FFFD.
    size_t len = base::utf8_sequence_length(std::string_view(text).substr(i));
    std::string_view piece = len > 0 ? std::string_view(text).substr(i, len) : "\xEF\xBF\xBD";
    if (out.size() + piece.size() > limit) break;
    out.append(piece);
    i += len > 0 ? len : 1;
  }
  return out;
}

}  // namespace quillet::recorder
