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
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "MeetingAudio/cloud_recorder.h"
#include "MeetingAudio/output.h"
#include "MeetingAudio/resampler.h"

namespace fs = std::filesystem;
using namespace quillet::meeting_audio;
using Clock = std::chrono::steady_clock;

namespace {

std::string make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "quillet-bench.XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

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
  std::string dir = make_temp_dir();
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
  fs::remove_all(dir);
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
            int in_fd = -1, bool quiet = true) {
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (in_fd >= 0) dup2(in_fd, 0);
    if (quiet) {
      FILE* null = std::fopen("/dev/null", "w");
      dup2(fileno(null), 1);
      dup2(fileno(null), 2);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void recording_cpu(int recording_seconds) {
  std::string dir = make_temp_dir();
  fs::create_directories(dir + "/runtime");
  std::ofstream(dir + "/default.pa") << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << dir
                                     << "/native\n"
                                     << "load-module module-null-sink sink_name=mic_feed rate=48000\n"
                                     << "load-module module-null-sink sink_name=speakers rate=48000\n"
                                     << "load-module module-remap-source source_name=fake_mic master=mic_feed.monitor\n"
                                     << "set-default-source fake_mic\nset-default-sink speakers\n";
  std::vector<std::pair<std::string, std::string>> env = {{"PULSE_SERVER", "unix:" + dir + "/native"},
                                                          {"XDG_RUNTIME_DIR", dir + "/runtime"},
                                                          {"HOME", dir},
                                                          {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir + "/no-bus"}};
  pid_t pulse = spawn({"pulseaudio", "-n", "-F", dir + "/default.pa", "--daemonize=no", "--exit-idle-time=-1",
                       "--use-pid-file=no", "--log-level=error"},
                      env);
  for (int i = 0; i < 250 && !fs::exists(dir + "/native"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::system(("espeak-ng -w '" + dir + "/speech.wav' 'The quarterly numbers look good and we should ship the "
               "release on Friday afternoon' >/dev/null 2>&1").c_str());

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) std::exit(1);
  pid_t recorder = spawn({QUILLET_RECORDER_BINARY}, env, pipe_fds[0]);
  close(pipe_fds[0]);
  std::string start = "{\"cmd\":\"start\",\"mode\":\"cloud\",\"system\":false,\"audioDirectory\":\"" + dir + "/audio\"}\n";
  if (write(pipe_fds[1], start.data(), start.size()) < 0) std::exit(1);

  // Speech plays into the microphone for the whole recording.
  auto until = Clock::now() + std::chrono::seconds(recording_seconds);
  while (Clock::now() < until) {
    pid_t player = spawn({"paplay", "--device=mic_feed", dir + "/speech.wav"}, env);
    waitpid(player, nullptr, 0);
  }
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
  kill(pulse, SIGTERM);
  waitpid(pulse, nullptr, 0);
  fs::remove_all(dir);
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
