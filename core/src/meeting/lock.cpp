/*
 * Takes the machine-wide recording lock as an exclusive, non-blocking flock on one file in the
 * data home. LockHandle owns the descriptor and closes it when destroyed or moved over, which
 * releases any lock taken on it. lock_path finds the file, try_acquire_at makes one attempt,
 * try_acquire retries it, and held_elsewhere probes without creating the file. Contention is the
 * only case that refuses a recording on purpose; open and lock errors still hand back a handle, of
 * /dev/null or of the unlocked file.
 */
#include "meeting/lock.h"

#include "base/file_replace.h"
#include "base/log.h"
#include "meeting/journal_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quillet::meeting::lock {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillet_core::meeting::lock";
constexpr int kAttempts = 4;
constexpr auto kPause = std::chrono::milliseconds(20);

// A handle that holds no lock, used when the lock file is unknown or cannot be opened; gives none
// only when /dev/null itself fails to open.
std::optional<LockHandle> open_dev_null() {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return LockHandle(fd);
}

}  // namespace

// Closes this handle's old descriptor before taking the other's, and leaves the other at -1 so its
// destructor closes nothing; a self-move changes nothing.
LockHandle& LockHandle::operator=(LockHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

LockHandle::~LockHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<fs::path> RecorderLock::lock_path() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  fs::path base;
  // XDG's base directory rules ignore a relative path.
  if (data_home && data_home[0] == '/') {
    base = data_home;
  } else if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
    base = fs::path(home) / ".local" / "share";
  } else {
    // With neither an absolute XDG_DATA_HOME nor a non-empty HOME there is no lock file, and
    // try_acquire then goes ahead without a lock.
    return std::nullopt;
  }
  return base / "app.quillet" / "recorder.lock";
}

std::optional<LockHandle> RecorderLock::try_acquire_at(const fs::path& path) {
  (void)base::create_folders(path.parent_path());
  // Close-on-exec: a recorder child started while we hold the lock must not
  // keep it alive after we are gone. No link is followed to another file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Failing to open fails open: the caller still gets a handle, of /dev/null, so the recording is
  // not refused.
  if (fd < 0) {
    QLOG_WARN(kTarget, "recorder lock {}: {}", path.string(), std::strerror(errno));
    return open_dev_null();
  }
  LockHandle handle(fd);
  // LOCK_NB makes contention return EWOULDBLOCK at once instead of blocking; try_acquire's retry
  // loop does the waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return handle;
  if (errno == EWOULDBLOCK) return std::nullopt;
  QLOG_WARN(kTarget, "recorder lock {}: {}", path.string(), std::strerror(errno));
  // Any flock error other than contention still grants the recording, on a handle that holds no
  // lock.
  return handle;
}

std::optional<LockHandle> RecorderLock::try_acquire() {
  auto path = lock_path();
  if (!path) return open_dev_null();
  // Four attempts with three 20 ms pauses between them, so about 60 ms of waiting before giving
  // up.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kPause);  // resumes after a signal
    if (auto handle = try_acquire_at(*path)) return handle;
  }
  return std::nullopt;
}

bool RecorderLock::held_elsewhere() {
  auto path = lock_path();
  if (!path) return false;
  struct stat st;
  // An lstat failure, such as a missing file, counts as not held, and returning here keeps
  // try_acquire_at from creating the file and its folder.
  if (::lstat(path->c_str(), &st) != 0) return false;
  // A successful probe's handle is dropped at once, which releases the lock again. Because flock
  // belongs to the open file description, this fresh open conflicts even with this process's own
  // lock.
  return !try_acquire_at(*path).has_value();
}

}  // namespace quillet::meeting::lock
