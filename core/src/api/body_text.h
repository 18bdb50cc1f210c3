#pragma once
// Turning answer bodies into text: by the character set that the answer names,
// replacing what does not decode, and counting characters (not bytes).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::api {

// The body as UTF-8 text. A byte-order mark decides first, then the "charset"
// of the content type (UTF-8, US-ASCII, ISO-8859-1/Latin-1, UTF-16LE/BE are
// known; others read as UTF-8). Undecodable bytes become U+FFFD.
std::string body_text(std::string_view bytes, const std::optional<std::string>& content_type);

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The number of characters (Unicode scalar values) of valid UTF-8 text.
std::size_t char_count(std::string_view utf8);
// The first `n` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view utf8, std::size_t n);

// The text without Unicode white space at either end.
std::string_view trim_white(std::string_view utf8);

}  // namespace quillet::api
