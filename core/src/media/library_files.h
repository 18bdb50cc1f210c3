#pragma once
// Where a library keeps its media files: its media folder (the database name
// with the extension "files") joined with the whole key, OWNER/NAME.
#include "store/store.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillet::media {

// The library file of a key of the library's media owner; nothing for a text
// that is not a key, a library without owner, or a key of another owner.
// Takes the conn lock for each store call, so the caller must not hold it.
std::optional<std::filesystem::path> permanent_path(store::Store& store, std::string_view key);

}  // namespace quillet::media
