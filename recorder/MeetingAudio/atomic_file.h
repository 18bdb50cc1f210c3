#pragma once
// Files that appear whole or not at all, and the audio directory's checks.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quillet::meeting_audio {

// Writes `data` to a temporary file beside `path` (mode 0600), flushes it to the
// device and renames it into place. The error is a description for people.
tl::expected<void, std::string> write_file_atomically(const std::string& path, std::string_view data);

// Accepts only an absolute, normalised path without "..", "." or NUL whose parent
// exists; creates the last component (0700) when missing; refuses a symlink or a
// non-directory there.
tl::expected<void, std::string> prepare_audio_directory(const std::string& path);

}  // namespace quillet::meeting_audio
