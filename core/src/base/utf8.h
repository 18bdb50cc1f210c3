#pragma once
// Small UTF-8 helpers shared by the JSON reader and the HTTP body decoder.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillet::base {

// Appends the code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Length of the valid UTF-8 sequence at the start of `s` (shortest form, no
// surrogates, at most U+10FFFF), or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view s);

}  // namespace quillet::base
