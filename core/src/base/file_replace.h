#pragma once
// Replacing a file so that a reader sees the old content or the new, never a
// mix: write a temporary file next to it (0600), flush it to disk, rename it
// over the target, then flush the folder so the rename itself survives a crash.
#include <tl/expected.hpp>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quillet::base {

// The error of the system call that just failed, from errno.
inline std::error_code last_error() { return {errno, std::generic_category()}; }

// Creates missing parent folders (0700), writes `bytes` to `temp_path` (replacing
// an earlier temporary file) and renames it over `path`.
tl::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                 const std::filesystem::path& temp_path,
                                                 std::string_view bytes);

// Creates each missing folder of `dir` with mode 0700.
tl::expected<void, std::error_code> create_folders(const std::filesystem::path& dir);

// Writes all bytes to the descriptor, retrying when a signal interrupts.
tl::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// Flushes a folder's entries (after a rename into it); best effort.
void sync_folder(const std::filesystem::path& dir);

// The whole content of a file.
tl::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace quillet::base
