#pragma once
// Letter case of protocol text (header names, URL schemes, media types),
// where only ASCII letters fold.
#include <string>
#include <string_view>

namespace quillet::base {

bool equals_ignoring_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);
std::string to_lower(std::string_view text);

}  // namespace quillet::base
