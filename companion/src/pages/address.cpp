/*
 * Percent-encodes a query value byte by byte, keeping only unreserved characters; for example, "a
 * b/é" becomes "a%20b%2F%C3%A9".
 */
#include "pages/address.h"

namespace quillet::windows {

std::string encode_query_value(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (kept) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // c is unsigned, so c >> 4 and c & 15 each index the table, e.g. 0xE9 gives 'E' then '9'.
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

}  // namespace quillet::windows
