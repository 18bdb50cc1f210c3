#include "MeetingAudio/speech_availability.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "MeetingAudio/sphinx_decoder.h"

namespace quillet::meeting_audio {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kLoadFailed = 2;
constexpr int kDecodeFailed = 3;
constexpr size_t kProbeFrames = 1600;  // 0.1 s at 16 kHz
constexpr char kLoaded = '+';          // the child's first byte once the model is loaded

// In the child: load, decode silence, report a failure text on `report`, exit.
[[noreturn]] void probe_in_child(const SpeechModel& model, int report) {
  // The child shares the parent's standard output, which carries the line protocol.
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  auto fail = [&](int code, const std::string& text) {
    [[maybe_unused]] ssize_t written = write(report, text.data(), text.size());
    _exit(code);
  };
  auto decoder = SphinxDecoder::open(model);
  if (!decoder) fail(kLoadFailed, decoder.error());
  [[maybe_unused]] ssize_t told = write(report, &kLoaded, 1);
  std::vector<int16_t> silence(kProbeFrames, 0);
  if (auto begun = (*decoder)->begin(); !begun) fail(kDecodeFailed, begun.error());
  if (auto step = (*decoder)->process(silence); !step) fail(kDecodeFailed, step.error());
  if (auto ended = (*decoder)->end(); !ended) fail(kDecodeFailed, ended.error());
  _exit(0);
}

// Reads what the child reports until it closes its end or the deadline passes.
// False on timeout.
bool read_report(int fd, SteadyClock::time_point deadline, std::string& report) {
  std::array<char, 512> chunk{};
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;  // timed out, or poll failed: give up on the child
    ssize_t got = read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;  // the child closed its end: it has ended
    report.append(chunk.data(), static_cast<size_t>(got));
  }
}

int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

tl::expected<void, SpeechFailure> SpeechAvailability::check(const SpeechModel& model,
                                                            std::chrono::milliseconds timeout) {
  if (auto missing = model.missing_files(); !missing.empty()) {
    return tl::unexpected(SpeechFailure{
        kLanguageUnavailable, fmt::format("speech model {} is incomplete: {} is missing",
                                          model.locale, missing.front().string())});
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return tl::unexpected(SpeechFailure{
        kRecognizerFailed, fmt::format("speech check: cannot make a pipe: {}", strerror(errno))});
  }
  pid_t pid = fork();
  if (pid < 0) {
    int error = errno;
    close(fds[0]);
    close(fds[1]);
    return tl::unexpected(SpeechFailure{
        kRecognizerFailed, fmt::format("speech check: cannot start: {}", strerror(error))});
  }
  if (pid == 0) {
    close(fds[0]);
    probe_in_child(model, fds[1]);
  }
  close(fds[1]);

  // Loading the model takes one to several seconds (more on a busy machine) and has no
  // limit of its own, as the recognisers' own loads right after have none: the time
  // limit is for the recognition that follows. A child that ends while loading closes
  // its end without the loaded mark.
  std::string report;
  char first = 0;
  ssize_t got = 0;
  while ((got = read(fds[0], &first, 1)) < 0 && errno == EINTR) {
  }
  bool answered = got >= 0;
  if (got == 1) {
    if (first != kLoaded) report.push_back(first);  // a load failure's text
    answered = read_report(fds[0], SteadyClock::now() + timeout, report);
  }
  close(fds[0]);
  if (!answered) {
    kill(pid, SIGKILL);
    reap(pid);
    return tl::unexpected(SpeechFailure{kRecognizerFailed, kAvailabilityTimedOut});
  }
  const int status = reap(pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (report.empty()) {
    report = WIFSIGNALED(status)
                 ? fmt::format("speech model {} crashed the engine (signal {})", model.locale,
                               WTERMSIG(status))
                 : fmt::format("speech model {} could not be loaded (engine exit code {})",
                               model.locale, WEXITSTATUS(status));
  }
  return tl::unexpected(SpeechFailure{kRecognizerFailed, report});
}

}  // namespace quillet::meeting_audio
