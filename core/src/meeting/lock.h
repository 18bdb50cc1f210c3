#pragma once
// The recording lock: only one recording at a time on this machine, whichever
// process starts it. An exclusive advisory lock (flock) on one file in the
// data home, so the system releases it when the holder's handle closes or its
// process ends. The lock fails open: only a lock that another open handle
// holds refuses a recording.
#include <filesystem>
#include <optional>

namespace quillet::meeting::lock {

// An open handle; holding it keeps whatever lock was taken on it.
class LockHandle {
 public:
  explicit LockHandle(int fd) : fd_(fd) {}
  LockHandle(LockHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LockHandle& operator=(LockHandle&& other) noexcept;
  LockHandle(const LockHandle&) = delete;
  LockHandle& operator=(const LockHandle&) = delete;
  ~LockHandle();
  int fd() const { return fd_; }

 private:
  int fd_;
};

class RecorderLock {
 public:
  // "$XDG_DATA_HOME/app.quillet/recorder.lock" (the data home defaulting to
  // "$HOME/.local/share"); none when neither variable gives a folder.
  static std::optional<std::filesystem::path> lock_path();
  // Up to four attempts 20 ms apart. Without a data home the recording goes
  // ahead on a handle of /dev/null.
  static std::optional<LockHandle> try_acquire();
  // One attempt at the given file.
  static std::optional<LockHandle> try_acquire_at(const std::filesystem::path& path);
  // True while another open handle holds the lock (this process's own
  // recording included). Creates nothing when no lock file exists.
  static bool held_elsewhere();
};

}  // namespace quillet::meeting::lock
