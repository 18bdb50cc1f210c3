#include "app/autostart.h"

#include "base/file_replace.h"
#include "app/directories.h"

#include <fmt/format.h>

#include <system_error>

namespace quillet::autostart {
namespace {

// The Exec key's argument: quoted, with the characters that are special inside
// quotes escaped, then escaped once more as a desktop-entry string value.
std::string quoted_exec(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";  // \$ inside quotes, each backslash doubled
    if (c == '\\') quoted += "\\\\\\";                          // \\ inside quotes, doubled
    if (c == '%') quoted += '%';                                // a literal percent sign is "%%"
    quoted += c;
  }
  return quoted + "\"";
}

std::string describe(const std::filesystem::path& path, const std::error_code& error) {
  return fmt::format("{}: {}", path.string(), error.message());
}

}  // namespace

tl::expected<std::filesystem::path, std::string> entry_path() {
  auto config = directories::base(directories::Base::Config);
  if (!config) return tl::unexpected(config.error());
  return *config / "autostart" / (std::string(directories::kAppId) + ".desktop");
}

std::string entry_text(const std::filesystem::path& program) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Quillet\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      quoted_exec(program.string()));
}

tl::expected<bool, std::string> enabled() {
  auto path = entry_path();
  if (!path) return tl::unexpected(path.error());
  std::error_code error;
  bool exists = std::filesystem::exists(*path, error);
  if (error) return tl::unexpected(describe(*path, error));
  return exists;
}

tl::expected<void, std::string> set_enabled(bool enabled) {
  auto path = entry_path();
  if (!path) return tl::unexpected(path.error());
  std::error_code error;
  if (!enabled) {
    std::filesystem::remove(*path, error);  // an absent entry is already off
    if (error) return tl::unexpected(describe(*path, error));
    return {};
  }
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return tl::unexpected(describe("/proc/self/exe", error));
  std::filesystem::path temp = *path;
  temp += ".tmp";
  if (auto written = base::replace_file(*path, temp, entry_text(program)); !written)
    return tl::unexpected(describe(*path, written.error()));
  return {};
}

}  // namespace quillet::autostart
