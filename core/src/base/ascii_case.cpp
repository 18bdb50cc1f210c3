/*
 * Compares and lowercases text one byte at a time through std::tolower.
 */
#include "base/ascii_case.h"

#include <algorithm>
#include <cctype>

namespace quillet::base {
namespace {

// std::tolower takes an int that must fit in an unsigned char; the cast keeps bytes above 127 from
// turning negative.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal with three iterators would read b past its end.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

}  // namespace quillet::base
