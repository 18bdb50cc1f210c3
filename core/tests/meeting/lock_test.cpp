/*
 * Tests the recorder lock, a single-holder lock file under the XDG data home. The tests use child
 * processes to hold the lock and environment overrides to move it. The fixture points
 * XDG_DATA_HOME at a temporary folder, so lock_path and try_acquire resolve to path. start_holder
 * forks a child that acquires the lock, reports through a pipe and pauses; kill_and_reap ends that
 * child. When the file cannot be opened, acquisition fails open: it still returns a handle, but
 * one on /dev/null, which is_dev_null detects.
 */
#include "meeting/lock.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

// The process environment, passed whole to the spawned child.
extern char** environ;

namespace quillet::meeting::lock {
namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for one test.
class ScopedEnv {
 public:
  // Saves any earlier value, then sets the new value, or removes the variable when value is null.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // Restores the saved value, or unsets the variable if none existed. name_ points at the caller's
  // string, which must outlive this object.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

bool is_dev_null(const LockHandle& h) {
  struct stat a, b;
  // True when the handle's descriptor is the same character device as /dev/null, compared by
  // device number rather than by path.
  return ::fstat(h.fd(), &a) == 0 && ::stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev && S_ISCHR(a.st_mode);
}

class RecorderLockTest : public ::testing::Test {
 protected:
  // A child process that takes the lock and then waits to be killed.
  pid_t start_holder() {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      // The child reports 'y' or 'n' on the pipe, then pauses forever and keeps whatever it
      // acquired until it is killed.
      auto handle = RecorderLock::try_acquire_at(path);
      char ok = handle ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    // Blocks until the child has tried to acquire, so the test never runs ahead of the holder.
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(ok, 'y');
    return pid;
  }
  static void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  quillet::test::TempDir temp;
  // Declared after temp, so temp.path() exists when the variable is set; member order matters
  // here.
  ScopedEnv data_home{"XDG_DATA_HOME", temp.path().c_str()};
  fs::path path = temp.path() / "app.quillet" / "recorder.lock";
};

TEST_F(RecorderLockTest, LivesInTheDataHome) {
  EXPECT_EQ(RecorderLock::lock_path(), path);
  ScopedEnv relative("XDG_DATA_HOME", "relative/dir");
  ScopedEnv home("HOME", "/home/someone");
  // A relative XDG_DATA_HOME is ignored, and the path falls back to HOME/.local/share.
  EXPECT_EQ(RecorderLock::lock_path(), fs::path("/home/someone/.local/share/app.quillet/recorder.lock"));
}

TEST_F(RecorderLockTest, AnotherProcessHoldsItUntilKilled) {
  EXPECT_FALSE(RecorderLock::held_elsewhere());
  // held_elsewhere only probes: on a fresh data home it must not create the lock file.
  EXPECT_FALSE(fs::exists(path));  // the probe creates nothing

  pid_t holder = start_holder();
  EXPECT_FALSE(RecorderLock::try_acquire());
  EXPECT_TRUE(RecorderLock::held_elsewhere());
  kill_and_reap(holder);

  // Once the holder is dead the lock can be taken again, this time on a real file with mode 0600.
  auto handle = RecorderLock::try_acquire_at(path);
  ASSERT_TRUE(handle);
  EXPECT_FALSE(is_dev_null(*handle));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RecorderLockTest, ASecondHandleOfThisProcessIsRefusedToo) {
  auto first = RecorderLock::try_acquire();
  ASSERT_TRUE(first);
  // Even a second handle in this same process is refused, and held_elsewhere reports the lock as
  // taken.
  EXPECT_FALSE(RecorderLock::try_acquire());
  EXPECT_TRUE(RecorderLock::held_elsewhere());
  first.reset();
  EXPECT_FALSE(RecorderLock::held_elsewhere());
  EXPECT_TRUE(RecorderLock::try_acquire());
}

TEST_F(RecorderLockTest, AChildStartedWhileHeldDoesNotInheritIt) {
  auto held = RecorderLock::try_acquire();
  ASSERT_TRUE(held);
  pid_t child = 0;
  char sleep_arg[] = "sleep", seconds[] = "30";
  char* argv[] = {sleep_arg, seconds, nullptr};
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  // The lock is released while the spawned child keeps running.
  held.reset();
  // The child still runs; had it inherited the handle, the lock would still be held.
  EXPECT_FALSE(RecorderLock::held_elsewhere());
  EXPECT_TRUE(RecorderLock::try_acquire());
  kill_and_reap(child);
}

TEST_F(RecorderLockTest, FailsOpenWithoutADataHomeOrAnOpenableFile) {
  {
    // With neither variable set there is nowhere to put the lock, yet try_acquire still returns a
    // handle.
    ScopedEnv no_data_home("XDG_DATA_HOME", nullptr);
    ScopedEnv no_home("HOME", nullptr);
    auto handle = RecorderLock::try_acquire();
    ASSERT_TRUE(handle);
    EXPECT_TRUE(is_dev_null(*handle));
    EXPECT_FALSE(RecorderLock::held_elsewhere());
  }
  // A folder in place of the lock's folder: the file cannot be opened.
  std::ofstream(temp.path() / "app.quillet") << "not a folder";
  testing::internal::CaptureStderr();
  auto handle = RecorderLock::try_acquire();
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(handle);
  EXPECT_TRUE(is_dev_null(*handle));
  EXPECT_NE(log.find("WARN quillet_core::meeting::lock: recorder lock " + path.string() + ": "), std::string::npos);
}

TEST_F(RecorderLockTest, DoesNotFollowALinkedLockFile) {
  fs::create_directories(path.parent_path());
  const fs::path target = temp.path() / "target";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, path);
  auto handle = RecorderLock::try_acquire();
  ASSERT_TRUE(handle);
  EXPECT_TRUE(is_dev_null(*handle));  // refused to open the link, so it fails open
}

}  // namespace
}  // namespace quillet::meeting::lock
