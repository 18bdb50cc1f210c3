#pragma once
// The desktop services that the program reaches over the session bus: system
// notifications (org.freedesktop.Notifications) and showing a file in the
// file browser (org.freedesktop.FileManager1). Both block for the bus call:
// run them on the runtime's pool for blocking work.
#include <filesystem>
#include <string_view>

namespace quillet::shell::desktop {

// Posts a notification under `identifier`; posting an identifier again
// replaces the notification shown for it. Failures are logged.
void post_notification(std::string_view identifier, std::string_view title, std::string_view body);

// Closes every notification posted under an identifier that begins with
// `prefix` and forgets those identifiers; the others stay. Failures are logged.
void withdraw_notifications(std::string_view prefix);

// Opens the folder of `path` with the item selected (its folder alone when
// no file browser offers that). Failures are logged.
void reveal(const std::filesystem::path& path);

}  // namespace quillet::shell::desktop
