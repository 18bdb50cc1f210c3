/*
 * Resolves the XDG base folders from the environment, with defaults under HOME, and makes the
 * application's own folder inside one of them. base picks the variable for the kind of folder;
 * app_folder appends kAppId, builds each missing component through create_private, then sets the
 * final folder to 0700 whether it is new or old.
 */
#include "app/directories.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace quillet::directories {
namespace {

// Only a value starting with '/' counts, so an empty or relative value is treated as unset and the
// fallback applies.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

tl::expected<std::filesystem::path, std::string> base(Base which) {
  const char* variable = which == Base::Data    ? "XDG_DATA_HOME"
                         : which == Base::Cache ? "XDG_CACHE_HOME"
                         : which == Base::Config ? "XDG_CONFIG_HOME"
                                                 : "XDG_RUNTIME_DIR";
  if (auto set = absolute_env(variable)) return *set;
  // The runtime folder has no default of its own: it resolves exactly as the cache folder,
  // $XDG_CACHE_HOME included.
  if (which == Base::Runtime) return base(Base::Cache);
  auto home = absolute_env("HOME");
  if (!home) return tl::unexpected(fmt::format("neither {} nor HOME names an absolute folder", variable));
  if (which == Base::Config) return *home / ".config";
  return which == Base::Data ? *home / ".local" / "share" : *home / ".cache";
}

tl::expected<void, std::error_code> create_private(const std::filesystem::path& path) {
  std::filesystem::path built;
  for (const auto& part : path) {
    built /= part;
    // Each prefix is made in turn, e.g. /a/b gives /, /a, /a/b; an existing component is passed
    // over, and a final one that exists but is no folder is caught by S_ISDIR below.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(std::error_code(errno, std::generic_category()));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return tl::unexpected(std::error_code(errno, std::generic_category()));
  if (!S_ISDIR(st.st_mode)) return tl::unexpected(std::make_error_code(std::errc::not_a_directory));
  return {};
}

tl::expected<std::filesystem::path, std::string> app_folder(Base which) {
  auto root = base(which);
  if (!root) return tl::unexpected(root.error());
  auto folder = *root / kAppId;
  if (auto made = create_private(folder); !made)
    return tl::unexpected(fmt::format("cannot create {}: {}", folder.string(), made.error().message()));
  // The 0700 given to mkdir applies only to folders it makes and is cut by the umask, so the
  // application's folder is set exactly here.
  if (::chmod(folder.c_str(), 0700) != 0)
    return tl::unexpected(fmt::format("cannot restrict {}: {}", folder.string(), std::error_code(errno, std::generic_category()).message()));
  return folder;
}

}  // namespace quillet::directories
