// Prints two figures of the recorder:
//  1. how many times faster than real time the capture-to-chunk path processes
//     10 minutes of 48 kHz microphone audio (leveller, resampler to 16 kHz, level
//     meter, cloud chunk writer writing real files);
//  2. the CPU time of the real quillet-recorder during a cloud recording under a
//     private PulseAudio server with speech playing, as a share of one core.
// Usage: recorder_pipeline [--seconds N] (length of the recording, default 60).

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <string>

#include "MeetingAudio/cloud_recorder.h"
#include "MeetingAudio/output.h"
#include "MeetingAudio/resampler.h"
#include "support/daemons.h"

namespace fs = std::filesystem;
using namespace quillet::meeting_audio;
using quillet::recorder::testing::make_speech_fixture;
using quillet::recorder::testing::PulseDaemon;
using quillet::recorder::testing::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

// Speech-like input: 3 s of a modulated tone, then 1 s of near silence, repeated.
void fill_input(AudioBuffer& buffer, size_t offset) {
  float* out = buffer.float_channel(0);
  for (size_t i = 0; i < buffer.frame_length(); ++i) {
    size_t n = offset + i;
    double t = static_cast<double>(n) / 48000.0;
    bool talking = std::fmod(t, 4.0) < 3.0;
    double envelope = talking ? 0.2 * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) : 0.0005;
    out[i] = static_cast<float>(envelope * std::sin(2 * M_PI * 220 * t));
  }
}

void pipeline_speed() {
  TempDir temp;
  const std::string& dir = temp.path();
  std::atomic<int64_t> seq{0};
  std::atomic<int> chunks{0};
  output::set_sink([&](const output::Message&) { ++chunks; });
  CloudRecorder::Options options;
  options.directory = dir + "/audio";
  options.speaker = "me";
  std::atomic<int64_t> clock_ms{0};
  options.clock = [&] { return clock_ms.load(); };
  options.next_sequence = [&] { return seq++; };
  auto recorder = *CloudRecorder::create(std::move(options));

  const size_t frames_per_buffer = 4096;
  const size_t total_frames = 48000 * 600;
  // Inputs are made before timing so that only the path itself is measured.
  std::vector<AudioBufferPtr> inputs;
  for (size_t at = 0; at < total_frames; at += frames_per_buffer) {
    auto buffer = std::make_shared<AudioBuffer>(AudioFormat::standard(48000, 1), frames_per_buffer);
    fill_input(*buffer, at);
    inputs.push_back(buffer);
  }

  Leveler leveler(1, 0, FLT_MAX);
  Resampler resampler(AudioFormat::standard(16000, 1), 0);
  float loudest = 0;
  auto start = Clock::now();
  for (size_t i = 0; i < inputs.size(); ++i) {
    AudioBuffer& buffer = *inputs[i];
    leveler.measure(buffer);
    leveler.apply(buffer);
    auto converted = resampler.convert(buffer);
    if (!converted) continue;
    loudest = std::max(loudest, level_of(*converted));
    clock_ms = static_cast<int64_t>(i * frames_per_buffer / 48);
    recorder->append(std::move(converted));
  }
  std::promise<void> done;
  recorder->finish([&] { done.set_value(); });
  done.get_future().wait();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  output::set_sink(nullptr);
  std::printf("capture-to-chunk path: 600 s of 48 kHz audio in %.3f s = %.0fx real time (%d chunks, aim >= 500x)\n",
              seconds, 600.0 / seconds, chunks.load());
}

// Starts the recorder with its input from `in_fd` and its output discarded.
pid_t spawn_recorder(const std::map<std::string, std::string>& env, int in_fd) {
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    dup2(in_fd, 0);
    FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    dup2(fileno(null), 2);
    execl(QUILLET_RECORDER_BINARY, QUILLET_RECORDER_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void recording_cpu(int recording_seconds) {
  TempDir temp;
  const std::string& dir = temp.path();
  PulseDaemon pulse;
  const std::string speech = make_speech_fixture(dir);
  auto env = pulse.env();
  env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + dir + "/no-bus";

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) std::exit(1);
  pid_t recorder = spawn_recorder(env, pipe_fds[0]);
  close(pipe_fds[0]);
  std::string start = "{\"cmd\":\"start\",\"mode\":\"cloud\",\"system\":false,\"audioDirectory\":\"" + dir + "/audio\"}\n";
  if (write(pipe_fds[1], start.data(), start.size()) < 0) std::exit(1);

  // Speech plays into the microphone for the whole recording.
  auto until = Clock::now() + std::chrono::seconds(recording_seconds);
  while (Clock::now() < until) pulse.play(speech);
  close(pipe_fds[1]);  // end of input: the recorder stops and exits
  rusage usage{};
  int status = 0;
  wait4(recorder, &status, 0, &usage);
  double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  size_t chunks = 0;
  if (fs::exists(dir + "/audio")) {
    for (const auto& entry : fs::directory_iterator(dir + "/audio")) chunks += entry.path().extension() == ".wav";
  }
  std::printf("recorder during a %d s cloud recording: %.3f s CPU = %.2f%% of one core (%zu chunks, exit %d, aim < 2%%)\n",
              recording_seconds, cpu, 100.0 * cpu / recording_seconds, chunks,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  pipeline_speed();
  recording_cpu(seconds);
}
