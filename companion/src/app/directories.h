#pragma once
// Where the program keeps its files: the XDG data, cache and runtime folders,
// each with the application's own folder "app.quillet.companion" inside.
// Created with every missing parent; the application's folders are 0700.
#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <system_error>

namespace quillet::directories {

inline constexpr std::string_view kAppId = "app.quillet.companion";

enum class Base { Data, Cache, Runtime, Config };

// $XDG_DATA_HOME, $XDG_CACHE_HOME, $XDG_RUNTIME_DIR or $XDG_CONFIG_HOME when
// set to an absolute path, else ~/.local/share, ~/.cache, the cache folder for
// the runtime, and ~/.config.
// Fails when neither the variable nor HOME gives an absolute path.
tl::expected<std::filesystem::path, std::string> base(Base which);

// The application's folder under `which`, created (parents included) with
// 0700 for the folders it makes. An existing folder of the application is
// set to 0700 too. The error text names the path and the reason.
tl::expected<std::filesystem::path, std::string> app_folder(Base which);

// Makes `path` and its missing parents with mode 0700 (before the umask).
tl::expected<void, std::error_code> create_private(const std::filesystem::path& path);

}  // namespace quillet::directories
