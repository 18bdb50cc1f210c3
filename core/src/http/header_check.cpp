/*
 * Byte-level checks of header names and values against what HTTP allows, so no CR, LF or other
 * control byte can split or add a header.
 */
#include "http/header_check.h"

#include <cstring>

namespace quillet::http {

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
    if (!ok) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return false;
  }
  return true;
}

}  // namespace quillet::http
