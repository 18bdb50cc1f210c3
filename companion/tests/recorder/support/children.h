#pragma once
// The recorder processes a test started, found through /proc.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace quillet::test {

// Gone means reaped too: a zombie still answers kill(pid, 0).
inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The pid of a live (not zombie) child of this process that runs `program`; -1 when none.
inline pid_t child_running(const std::filesystem::path& program) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    auto exe = fs::read_symlink(entry.path() / "exe", ec);
    if (ec || exe != program) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state;
    pid_t parent = 0;
    stat >> pid >> comm >> state >> parent;
    if (parent == ::getpid() && state != "Z") return std::stoi(name);
  }
  return -1;
}

}  // namespace quillet::test
