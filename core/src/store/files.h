#pragma once
// The files of one library: the database, its optional redirect, its one-time
// backup and its media folder, all named after the database path.
#include <string>
#include <string_view>

namespace quillet::store::files {

// `path` with its last extension replaced (appended when it has none).
std::string with_extension(const std::string& path, std::string_view extension);

// The database file to open for `path`: the target named by the redirect
// database next to it when that target is an existing regular file,
// otherwise `path` itself.
std::string choose_library_file(const std::string& path);

bool exists(const std::string& path);

}  // namespace quillet::store::files
