/*
 * Finds the install prefix of the running program and replaces the process with a program through
 * execv; both are the Installer defaults.
 */
#include "updates/restart.h"

#include "updates/package_install.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillet::updates {
namespace fs = std::filesystem;

tl::expected<fs::path, std::string> running_prefix() {
  std::error_code ec;
  // /proc/self/exe is the kernel's link to the running executable's path.
  std::string program = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) return tl::unexpected("the running program cannot be found: " + ec.message());
  // The kernel names a program whose file was replaced "<path> (deleted)".
  constexpr std::string_view kReplaced = " (deleted)";
  // Once an update has renamed a new file over the program, the link reads e.g.
  // "/opt/q/bin/quillet-companion (deleted)", which still gives /opt/q.
  if (program.ends_with(kReplaced)) program.resize(program.size() - kReplaced.size());
  const fs::path path(program);
  if (path.parent_path().filename() != "bin" || path.filename() != fs::path(kInstalledProgram).filename()) {
    return tl::unexpected("this copy of the program is not installed: " + program);
  }
  return path.parent_path().parent_path();
}

std::string exec_program(const fs::path& program) {
  const std::string path = program.string();
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  return "cannot start " + path + ": " + std::strerror(errno);
}

}  // namespace quillet::updates
