/*
 * Starts the recorder as a child through posix_spawn with its standard streams on three
 * close-on-exec pipes, and wraps our ends as non-blocking asio descriptors that callers take out
 * once each. The object then tracks the child until it is reaped, through try_reap, through
 * wait_exit (which polls try_reap), or through kill_and_reap, which the destructor calls. reaped_
 * stops later calls from waiting on or signalling a pid that is gone. exit_code_ is set only when
 * the child exits normally.
 */
#include "recording/process.h"

#include "recording/lines.h"
#include "runtime/time.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

// posix_spawn takes the environment explicitly; passing environ gives the child this program's
// environment.
extern char** environ;

namespace quillet::recorder {
namespace {

error::IpcError start_failed(int code) {
  // system_category turns an errno value or a posix_spawn result into its text.
  return error::IpcError::internal("cannot start the recorder: " + std::system_category().message(code));
}

// A pipe whose both ends are close-on-exec, so that no other child started
// meanwhile inherits them; this child gets its ends through the spawn's dup2,
// which clears the flag on the copy.
bool make_pipe(std::array<int, 2>& fds) { return ::pipe2(fds.data(), O_CLOEXEC) == 0; }

// Skips -1, so it can be given all six pipe ends even when only some of the pipes were made.
void close_all(std::initializer_list<int> fds) {
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

}  // namespace

tl::expected<std::filesystem::path, error::IpcError> find_recorder() {
  // A value that is set but not valid UTF-8 is ignored, and the search goes on beside the program.
  if (const char* named = std::getenv("QUILLET_RECORDER"); named && is_utf8(named))
    return std::filesystem::path(named);
  std::error_code ec;
  // /proc/self/exe, a Linux path, names the running program's file, so the recorder is looked for
  // in that file's directory.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !self.has_parent_path()) return tl::unexpected(error::IpcError::recorder("missing"));
  auto beside = self.parent_path() / "quillet-recorder";
  auto metadata = std::filesystem::status(beside, ec);
  // Any status error, not only a missing file, reports "missing".
  if (ec || !std::filesystem::exists(metadata)) return tl::unexpected(error::IpcError::recorder("missing"));
  return beside;
}

tl::expected<std::unique_ptr<RecorderProcess>, error::IpcError> RecorderProcess::spawn(
    asio::any_io_executor executor, const std::filesystem::path& program) {
  std::array<int, 2> in{-1, -1}, out{-1, -1}, err{-1, -1};
  if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err)) {
    // errno is saved before close_all, because its close calls could change it.
    int code = errno;
    close_all({in[0], in[1], out[0], out[1], err[0], err[1]});
    return tl::unexpected(start_failed(code));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Index 0 is a pipe's read end and index 1 its write end: the child reads from in[0] and writes
  // to out[1] and err[1].
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // Descriptors that this process itself inherited without close-on-exec
  // stop here too.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string path = program.string();
  // argv points into path, so path must outlive the spawn; the list ends with nullptr.
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, so that number goes to
  // start_failed as it is.
  int code = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here whether or not the spawn worked, so that our reads see end of
  // file once the child closes its copies.
  close_all({in[0], out[1], err[1]});
  if (code != 0) {
    close_all({in[1], out[0], err[0]});
    return tl::unexpected(start_failed(code));
  }
  // Our ends are read and written without blocking a worker thread.
  for (int fd : {in[1], out[0], err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // The constructor is private, hence new instead of make_unique.
  return std::unique_ptr<RecorderProcess>(new RecorderProcess(
      pid, asio::posix::stream_descriptor(executor, in[1]), asio::posix::stream_descriptor(executor, out[0]),
      asio::posix::stream_descriptor(executor, err[0])));
}

RecorderProcess::RecorderProcess(pid_t pid, asio::posix::stream_descriptor in, asio::posix::stream_descriptor out,
                                 asio::posix::stream_descriptor err)
    : pid_(pid), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}

RecorderProcess::~RecorderProcess() { kill_and_reap(); }

std::optional<asio::posix::stream_descriptor> RecorderProcess::take_stdin() { return std::exchange(stdin_, {}); }
std::optional<asio::posix::stream_descriptor> RecorderProcess::take_stdout() { return std::exchange(stdout_, {}); }
std::optional<asio::posix::stream_descriptor> RecorderProcess::take_stderr() { return std::exchange(stderr_, {}); }

bool RecorderProcess::try_reap() {
  // Once the child is reaped its pid may belong to another process, so it is not waited on again.
  if (reaped_) return true;
  int status = 0;
  // With WNOHANG the call returns 0 while the child still runs, which leaves reaped_ false.
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) reaped(status);
  // ECHILD means there is no such child left to wait for; this counts as reaped, with no exit
  // code.
  if (r < 0 && errno == ECHILD) reaped_ = true;
  return reaped_;
}

void RecorderProcess::reaped(int status) {
  reaped_ = true;
  // A child ended by a signal leaves exit_code_ empty.
  if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
}

asio::awaitable<bool> RecorderProcess::wait_exit(std::chrono::steady_clock::duration limit) {
  // Polled: a child's exit gives no descriptor to wait on portably, and the
  // waits here are short and rare.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool exited = try_reap();
  // Checks every 10 ms, so a 3 s limit allows up to 300 polls; a zero limit still checks once.
  while (!exited && std::chrono::steady_clock::now() < deadline) {
    co_await runtime::sleep_for(std::chrono::milliseconds(10));
    exited = try_reap();
  }
  co_return exited;
}

void RecorderProcess::kill_and_reap() {
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  pid_t r;
  // Retries only on EINTR. A blocking wait is fine here because the child cannot ignore SIGKILL.
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r == pid_) reaped(status);
  // Marked reaped even when waitpid failed, so neither the destructor nor kill signals this pid
  // again.
  reaped_ = true;
}

void RecorderProcess::kill() {
  // Unlike kill_and_reap, this leaves the reaping to a later try_reap, wait_exit or the
  // destructor.
  if (!reaped_) ::kill(pid_, SIGKILL);
}

tl::expected<std::unique_ptr<RecorderProcess>, error::IpcError> spawn_helper(asio::any_io_executor executor) {
  auto program = find_recorder();
  if (!program) return tl::unexpected(program.error());
  return RecorderProcess::spawn(std::move(executor), *program);
}

}  // namespace quillet::recorder
