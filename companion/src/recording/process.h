#pragma once
// The recorder program as a child process: found beside this program (or
// named by QUILLET_RECORDER), started with its standard input, output and
// error on three pipes of our own. Every other descriptor of this process is
// close-on-exec, so the child inherits none of them (the recording lock in
// particular). Dropping the handle kills the child and reaps it.
#include "commands/error.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <sys/types.h>
#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quillet::recorder {

// QUILLET_RECORDER when set and valid UTF-8 (unchanged, even when empty or
// not existing), else "quillet-recorder" beside the running program when it
// exists, else IpcError recorder "missing".
tl::expected<std::filesystem::path, error::IpcError> find_recorder();

class RecorderProcess {
 public:
  // Starts `program` with no arguments and this program's environment.
  static tl::expected<std::unique_ptr<RecorderProcess>, error::IpcError> spawn(
      asio::any_io_executor executor, const std::filesystem::path& program);
  ~RecorderProcess();
  RecorderProcess(const RecorderProcess&) = delete;
  RecorderProcess& operator=(const RecorderProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The pipe ends, each handed out once (none the second time).
  std::optional<asio::posix::stream_descriptor> take_stdin();
  std::optional<asio::posix::stream_descriptor> take_stdout();
  std::optional<asio::posix::stream_descriptor> take_stderr();

  // Reaps the child when it has exited; true once it is reaped.
  bool try_reap();
  // Waits up to `limit` for the child to exit; true when it did (and is reaped).
  asio::awaitable<bool> wait_exit(std::chrono::steady_clock::duration limit);
  // Sends SIGKILL and reaps the child. Errors are ignored.
  void kill_and_reap();
  // Sends SIGKILL unless the child is reaped already; does not wait.
  void kill();
  // The exit code once reaped; none when a signal ended it or it is not reaped.
  std::optional<int> exit_code() const { return exit_code_; }

 private:
  RecorderProcess(pid_t pid, asio::posix::stream_descriptor in, asio::posix::stream_descriptor out,
                  asio::posix::stream_descriptor err);
  void reaped(int status);

  pid_t pid_;
  bool reaped_ = false;
  std::optional<int> exit_code_;
  std::optional<asio::posix::stream_descriptor> stdin_, stdout_, stderr_;
};

// Finds the recorder and starts it.
tl::expected<std::unique_ptr<RecorderProcess>, error::IpcError> spawn_helper(asio::any_io_executor executor);

}  // namespace quillet::recorder
