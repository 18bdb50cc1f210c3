#pragma once
// Start at login: an XDG autostart entry, "$XDG_CONFIG_HOME/autostart/
// app.quillet.companion.desktop", that runs this very program. The entry is
// written 0600 (its folder, when made here, 0700); switching off removes it.
#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace quillet::autostart {

// Where the entry lives; fails when no configuration folder is known.
tl::expected<std::filesystem::path, std::string> entry_path();

// Whether the entry exists.
tl::expected<bool, std::string> enabled();

// Writes the entry with `Exec` set to the running program's absolute path, or removes it.
tl::expected<void, std::string> set_enabled(bool enabled);

// The entry's text for a program at `program` (an absolute path).
std::string entry_text(const std::filesystem::path& program);

}  // namespace quillet::autostart
