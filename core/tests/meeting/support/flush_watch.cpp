/*
 * Puts C-linkage fsync and fdatasync in front of the C library's definitions for the whole test
 * program. Each one records the flushed file's device, inode and current size, then passes the
 * call on to the next definition, found with dlsym(RTLD_NEXT). The records sit in one list shared
 * under a mutex. A test clears it with forget_flushes before acting and copies it with flushes
 * afterwards.
 */
#include "flush_watch.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <mutex>

namespace quillet::meeting::test {
namespace {

std::mutex watch_lock;
std::vector<Flush> seen;

void note(int fd) {
  struct stat info {};
  // If fstat fails, nothing is recorded, but the flush itself is still passed on.
  if (::fstat(fd, &info) != 0) return;
  std::lock_guard lock(watch_lock);
  seen.push_back({info.st_dev, info.st_ino, info.st_size});
}

using FlushCall = int (*)(int);

FlushCall next_definition(const char* name) { return reinterpret_cast<FlushCall>(::dlsym(RTLD_NEXT, name)); }

}  // namespace

void forget_flushes() {
  std::lock_guard lock(watch_lock);
  seen.clear();
}

std::vector<Flush> flushes() {
  std::lock_guard lock(watch_lock);
  return seen;
}

}  // namespace quillet::meeting::test

// These definitions stand in front of the C library's for the whole program.
extern "C" int fsync(int fd) {
  // The lookup runs once, on the first call, and every later call reuses the same pointer.
  static const auto real = quillet::meeting::test::next_definition("fsync");
  quillet::meeting::test::note(fd);
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = quillet::meeting::test::next_definition("fdatasync");
  quillet::meeting::test::note(fd);
  return real(fd);
}
