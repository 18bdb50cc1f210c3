#pragma once
// The media type of a file name's extension, from a table of common types.
#include <optional>
#include <string>
#include <string_view>

namespace quillet::api {

// The extension of the last path segment (after its last "."); a name whose
// only "." is its first character has none.
std::optional<std::string> extension_of(std::string_view path);
// The media type for an extension (any letter case), if the table knows it.
std::optional<std::string_view> mime_for_extension(std::string_view extension);

}  // namespace quillet::api
