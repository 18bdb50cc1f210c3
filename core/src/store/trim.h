#pragma once
// Trimming of Unicode white space (the White_Space property) at both ends.
#include <string_view>

namespace quillet::store {

std::string_view trim_space(std::string_view text);

}  // namespace quillet::store
