#pragma once
// Query values of the page addresses that windows open.
#include <string>
#include <string_view>

namespace quillet::windows {

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case hex digits.
std::string encode_query_value(std::string_view text);

}  // namespace quillet::windows
