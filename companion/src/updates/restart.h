#pragma once
// Where the running program is installed, and starting it anew there once an
// update has replaced it.
#include <tl/expected.hpp>

#include <filesystem>
#include <functional>
#include <string>

namespace quillet::updates {

// The install folder of the running program: the folder above the "bin"
// folder that holds it. Refused for a copy that is not installed that way
// (a build tree).
tl::expected<std::filesystem::path, std::string> running_prefix();

// Replaces this process with `program`, given no arguments and this
// environment. Returns only when that fails, with why.
std::string exec_program(const std::filesystem::path& program);

// How an installation finds its folder and restarts; tests give their own.
struct Installer {
  std::function<tl::expected<std::filesystem::path, std::string>()> prefix = running_prefix;
  std::function<std::string(const std::filesystem::path& program)> restart = exec_program;
};

}  // namespace quillet::updates
