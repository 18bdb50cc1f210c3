#pragma once
// Checks that keep outside text from changing the shape of a request: libcurl
// passes header values through as given, CR/LF included.
#include <string_view>

namespace quillet::http {

// A header name: one RFC 9110 token.
bool is_token(std::string_view text);
// A header value: no control byte (below 0x20 except tab, and 0x7F).
bool is_valid_header_value(std::string_view value);
// Printable ASCII (0x20-0x7E) or tab only.
bool is_visible_ascii(std::string_view value);

}  // namespace quillet::http
