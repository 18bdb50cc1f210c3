#pragma once
// Showing a file in the desktop's file browser (org.freedesktop.FileManager1
// on the session bus). Blocks for the bus call: run it on the runtime's pool
// for blocking work. System notifications live in awareness/notifications.
#include <filesystem>
#include <string_view>

namespace quillet::shell::desktop {

// Opens the folder of `path` with the item selected (its folder alone when
// no file browser offers that). Failures are logged.
void reveal(const std::filesystem::path& path);

}  // namespace quillet::shell::desktop
