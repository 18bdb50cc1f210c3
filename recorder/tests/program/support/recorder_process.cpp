/*
 * Starts the recorder binary as a child process with its standard input, output and error piped,
 * then treats its output as newline-framed JSON. fill polls and reads raw bytes into buffer_,
 * next_line cuts whole lines out of it, next_message parses them and sets "level" messages aside,
 * and wait_for scans messages into seen_ until one matches. Each layer turns its timeout into an
 * absolute deadline, so nested reads share one budget. exit_code_ is set only by wait_exit and
 * tells the destructor whether the child was already reaped.
 */
#include "recorder_process.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace quillet::recorder::testing {

using Clock = std::chrono::steady_clock;

RecorderProcess::RecorderProcess(const std::map<std::string, std::string>& env) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; without it the child would hold
  // the write end of its own stdin and never see end of input. dup2 clears the flag on descriptors
  // 0 to 2.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  // Entries from `env` overwrite inherited ones with the same name, since the map holds one value
  // per key.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : env) merged[key] = value;
  std::vector<std::string> entries;
  for (const auto& [key, value] : merged) entries.push_back(key + "=" + value);
  std::vector<char*> envp;
  // envp points into the strings of `entries`, which must outlive execve; building it before fork
  // keeps allocation out of the child.
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    const char* argv[] = {QUILLET_RECORDER_BINARY, nullptr};
    execve(argv[0], const_cast<char**>(argv), envp.data());
    // 127 is the shell's code for a command that could not be run; wait_exit then reports it.
    _exit(127);
  }
  // Closing the child's ends here lets out_ reach end of file once the child exits, and lets the
  // child see end of input when in_ is closed.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // Non-blocking, so stderr_text returns what is buffered now instead of waiting for the child to
  // close stderr.
  fcntl(err_, F_SETFL, O_NONBLOCK);
  // Process-wide: a write to a child that has gone away fails with an error, which ends send_raw,
  // instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
}

RecorderProcess::~RecorderProcess() {
  // A child already reaped by wait_exit is not signalled again, because its pid may belong to
  // another process by then.
  if (!exit_code_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

void RecorderProcess::send(const std::string& line) { send_raw(line + "\n"); }

// Writes again after partial writes; on any error, such as a closed in_ or a child that has gone,
// the rest is dropped silently.
void RecorderProcess::send_raw(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(in_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void RecorderProcess::close_stdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

// eof_ makes later reads return nothing at once; the child's next write to stdout then fails.
void RecorderProcess::close_stdout() {
  if (out_ >= 0) close(out_);
  out_ = -1;
  eof_ = true;
}

// One poll and one read of up to 64 KiB, which may hold several lines or part of one; false on
// timeout, end of file or error, and end of file stays set for good.
bool RecorderProcess::fill(Clock::time_point deadline) {
  if (eof_) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left < 0) left = 0;
  pollfd fd{out_, POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(left)) <= 0) return false;
  char chunk[65536];
  ssize_t n = read(out_, chunk, sizeof chunk);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

// Lines already in buffer_ come back even with a zero timeout; text after the last line feed is
// never returned as a line.
std::optional<std::string> RecorderProcess::next_line(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

// The remaining time is recomputed on each pass, so skipped level lines cannot stretch the wait
// beyond `timeout`.
std::optional<nlohmann::json> RecorderProcess::next_message(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto line = next_line(std::max(left, std::chrono::milliseconds(0)));
    if (!line) return std::nullopt;
    auto message = nlohmann::json::parse(*line, nullptr, false);
    // A line that is not JSON fails the test by exception rather than being skipped.
    if (message.is_discarded()) throw std::runtime_error("not JSON: " + *line);
    if (message.value("type", "") == "level") {
      levels_.push_back(message);
      continue;
    }
    return message;
  }
}

// Every message read, the matching one included, is appended to seen_.
std::optional<nlohmann::json> RecorderProcess::wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                                        std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto message = next_message(std::max(left, std::chrono::milliseconds(0)));
    if (!message) return std::nullopt;
    seen_.push_back(*message);
    if (match(*message)) return message;
  }
}

std::optional<nlohmann::json> RecorderProcess::wait_for_type(const std::string& type,
                                                             std::chrono::milliseconds timeout) {
  return wait_for([&](const nlohmann::json& m) { return m.value("type", "") == type; }, timeout);
}

// Each line gets the whole timeout on its own, so the total can exceed it; reading stops at the
// first timeout or at end of output.
std::vector<std::string> RecorderProcess::read_rest(std::chrono::milliseconds timeout) {
  std::vector<std::string> lines;
  while (auto line = next_line(timeout)) lines.push_back(*line);
  return lines;
}

// Polls every 10 ms without blocking; a child ended by a signal gives -1. The cached code answers
// later calls, since a reaped child cannot be waited for again.
std::optional<int> RecorderProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return exit_code_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Drains only what is in the pipe right now, so each call returns just the text written since the
// previous one.
std::string RecorderProcess::stderr_text() {
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(err_, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  return text;
}

}  // namespace quillet::recorder::testing
