/*
 * Strips white space from both ends of a UTF-8 text by narrowing the view, with no copy. Each pass
 * removes one ASCII space from the front, else one from the back, else one multi-byte space
 * sequence from either end, and the loop stops at the first pass that removes nothing. For
 * example, "\t a \n" loses the tab, then the leading space, then the newline, then the trailing
 * space, leaving "a".
 */
#include "store/trim.h"

namespace quillet::store {

namespace {

// Space, tab, newline, vertical tab, form feed and carriage return.
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// The ASCII white space plus the multi-byte characters of the White_Space property.

std::string_view trim_space(std::string_view text) {
  static const std::string_view kWide[] = {"\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
                                           "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85",
                                           "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89",
                                           "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf",
                                           "\xe2\x81\x9f", "\xe3\x80\x80"};
  bool changed = true;
  while (changed && !text.empty()) {
    changed = false;
    if (is_space(static_cast<unsigned char>(text.front()))) {
      text.remove_prefix(1);
      changed = true;
      continue;
    }
    if (is_space(static_cast<unsigned char>(text.back()))) {
      text.remove_suffix(1);
      changed = true;
      continue;
    }
    // Each entry is tried at the front and then at the back before the next entry is tried.
    for (std::string_view wide : kWide) {
      if (text.starts_with(wide)) {
        text.remove_prefix(wide.size());
        changed = true;
        break;
      }
      if (text.ends_with(wide)) {
        text.remove_suffix(wide.size());
        changed = true;
        break;
      }
    }
  }
  return text;
}

}  // namespace quillet::store
