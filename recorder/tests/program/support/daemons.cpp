/*
 * Starts and tears down the helper processes the recorder tests run against: scratch directories,
 * a private PulseAudio server whose microphone is a remap of a null sink's monitor, a private
 * dbus-daemon with an open system-bus policy, and sd-bus peers. The peers can answer the Inhibit
 * call with a pipe and emit PrepareForSleep. spawn forks each child with extra environment
 * variables and its standard streams on /dev/null, and stop_child ends it with SIGTERM, then
 * SIGKILL after about two seconds. Audio commands run through the shell with the server's
 * environment prefixed. A BusPeer's connection is shared between its processing thread and the
 * test's calls, guarded by its mutex.
 */
#include "daemons.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace quillet::recorder::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quillet-recorder-test.XXXXXX").string();
  // mkdtemp replaces the XXXXXX tail in place and creates the directory owner-only. Failure
  // throws, so a constructed object always names a real directory.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are ignored so the destructor never throws.
  fs::remove_all(path_, ignored);
}

int run_command(const std::string& command) {
  int status = std::system(command.c_str());
  // Returns the command's exit status, or -1 when it did not exit normally, for example when
  // killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Gives the child 200 × 10 ms = 2 s to exit after SIGTERM, reaping it if it does. After that comes
// SIGKILL and a blocking wait. Non-positive pids are skipped, so a failed or already stopped child
// is harmless.
void stop_child(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, int stdout_fd = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    // Runs only in the child. Variables are added to the inherited environment, overriding any of
    // the same name.
    for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    // Standard output goes to stdout_fd when one is given, otherwise to /dev/null. dup2 leaves the
    // new descriptor without close-on-exec, so a pipe end passed here survives exec.
    dup2(stdout_fd >= 0 ? stdout_fd : null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if exec fails; the child's exit status is then 127.
    _exit(127);
  }
  return pid;
}

// `KEY='value' ...` for a shell command line.
std::string shell_env(const std::map<std::string, std::string>& env) {
  std::string prefix;
  // Values are wrapped in single quotes so paths with spaces pass through the shell as one word.
  for (const auto& [key, value] : env) prefix += key + "='" + value + "' ";
  return prefix;
}

}  // namespace

PulseDaemon::PulseDaemon() {
  const std::string& d = dir_.path();
  fs::create_directories(d + "/runtime");
  fs::create_directories(d + "/state");
  fs::permissions(d + "/runtime", fs::perms::owner_all);
  std::ofstream config(d + "/default.pa");
  // The server listens on a socket in the scratch directory. Tests play into mic_feed, whose
  // monitor is remapped as fake_mic, the default source; speakers is the default sink.
  config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << d << "/native\n"
         << "load-module module-null-sink sink_name=mic_feed rate=48000\n"
         << "load-module module-null-sink sink_name=speakers rate=48000\n"
         << "load-module module-remap-source source_name=fake_mic master=mic_feed.monitor\n"
         << "set-default-source fake_mic\n"
         << "set-default-sink speakers\n";
  config.close();
  pid_ = spawn({"pulseaudio", "-n", "-F", d + "/default.pa", "--daemonize=no", "--exit-idle-time=-1",
                "--use-pid-file=no", "--log-level=error"},
               env());
  // Polls every 20 ms, up to 300 times (about 6 s), until the socket exists and pactl info
  // succeeds. If that never happens, ready_ stays false.
  for (int i = 0; i < 300 && !ready_; ++i) {
    std::this_thread::sleep_for(20ms);
    ready_ = fs::exists(d + "/native") && pactl("info >/dev/null 2>&1") == 0;
  }
}

PulseDaemon::~PulseDaemon() { stop_child(pid_); }

std::map<std::string, std::string> PulseDaemon::env() const {
  const std::string& d = dir_.path();
  return {{"PULSE_SERVER", "unix:" + d + "/native"},
          {"XDG_RUNTIME_DIR", d + "/runtime"},
          {"PULSE_STATE_PATH", d + "/state"},
          {"PULSE_RUNTIME_PATH", d + "/runtime"},
          {"HOME", d + "/state"}};
}

int PulseDaemon::pactl(const std::string& arguments) const {
  std::string prefix = shell_env(env());
  return run_command(prefix + "pactl " + arguments);
}

// SIGSTOP freezes the server until resume sends SIGCONT.
void PulseDaemon::stall() const { kill(pid_, SIGSTOP); }

void PulseDaemon::resume() const { kill(pid_, SIGCONT); }

void PulseDaemon::unload_microphone() const { pactl("unload-module module-remap-source"); }

void PulseDaemon::load_microphone() const {
  pactl("load-module module-remap-source source_name=fake_mic master=mic_feed.monitor >/dev/null");
}

int PulseDaemon::play(const std::string& file) const {
  std::string prefix = shell_env(env());
  // Plays into mic_feed, so the sound arrives at the default source.
  return run_command(prefix + "paplay --device=mic_feed '" + file + "'");
}

int PulseDaemon::play_aloud(const std::string& file) const {
  std::string prefix = shell_env(env());
  // Plays to the default sink. The microphone hears it only after couple_speakers_to_microphone.
  return run_command(prefix + "paplay '" + file + "'");
}

void PulseDaemon::couple_speakers_to_microphone() const {
  // Loops the speakers' monitor into mic_feed with 40 ms latency.
  pactl("load-module module-loopback source=speakers.monitor sink=mic_feed latency_msec=40 >/dev/null");
}

Background::Background(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
    : pid_(spawn(args, env)) {}

Background::~Background() { stop(); }

void Background::stop() {
  stop_child(pid_);
  pid_ = -1;
}

// Polls every 10 ms. Returns true once the child is reaped or when none is running, and false once
// timeout_ms has passed.
bool Background::wait(int timeout_ms) {
  for (int waited = 0; pid_ > 0; waited += 10) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    if (waited >= timeout_ms) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

SystemBus::SystemBus(const std::string& socket_path) {
  const std::string& d = dir_.path();
  const std::string socket = socket_path.empty() ? d + "/system_bus_socket" : socket_path;
  unlink(socket.c_str());  // left behind by an earlier bus at the same place
  std::ofstream config(d + "/bus.conf");
  config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>system</type>\n"
            "  <listen>unix:path="
         << socket << "</listen>\n"
         << "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow user=\"*\"/>\n"
            "    <allow own=\"*\"/>\n"
            "    <allow send_type=\"method_call\"/>\n"
            "    <allow send_type=\"signal\"/>\n"
            "    <allow send_type=\"method_return\"/>\n"
            "    <allow send_type=\"error\"/>\n"
            "    <allow receive_type=\"signal\"/>\n"
            "    <allow receive_type=\"method_call\"/>\n"
            "    <allow receive_type=\"method_return\"/>\n"
            "    <allow receive_type=\"error\"/>\n"
            "  </policy>\n"
            "</busconfig>\n";
  config.close();
  int fds[2];
  // The pipe is close-on-exec, so only the copy duped onto the child's standard output survives
  // exec.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = spawn({"dbus-daemon", "--config-file=" + d + "/bus.conf", "--nofork", "--print-address=1"}, {}, fds[1]);
  // The parent closes its write end, so read sees end of file if the daemon exits without
  // printing.
  close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  std::string line;
  // Reads until a newline arrives, waiting up to 5 s for each chunk. address_ stays empty if no
  // full line came.
  while (line.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0) {
    char c[256];
    ssize_t n = read(fds[0], c, sizeof c);
    if (n <= 0) break;
    line.append(c, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (auto nl = line.find('\n'); nl != std::string::npos) address_ = line.substr(0, nl);
}

SystemBus::~SystemBus() { stop_child(pid_); }

BusPeer::BusPeer(const std::string& address, const char* own_name) {
  if (sd_bus_new(&bus_) < 0) {
    bus_ = nullptr;
    return;
  }
  sd_bus_set_address(bus_, address.c_str());
  sd_bus_set_bus_client(bus_, 1);
  // Requesting a name is optional. Any failure here leaves bus_ null.
  if (sd_bus_start(bus_) < 0 || (own_name && sd_bus_request_name(bus_, own_name, 0) < 0)) {
    sd_bus_unref(bus_);
    bus_ = nullptr;
  }
}

BusPeer::~BusPeer() {
  // Stops the processing thread before the connection it uses is closed.
  quitting_ = true;
  if (thread_.joinable()) thread_.join();
  if (bus_) sd_bus_flush_close_unref(bus_);
  for (int fd : lock_read_ends_) close(fd);
}

bool BusPeer::emit_prepare_for_sleep(bool going_to_sleep) {
  std::lock_guard lock(mutex_);
  int r = sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                             "PrepareForSleep", "b", static_cast<int>(going_to_sleep));
  return r >= 0 && sd_bus_flush(bus_) >= 0;
}

// Answers Inhibit with the write end of a fresh pipe and keeps the read end, so the lock counts as
// held while any copy of the write end is open. It runs inside sd_bus_process on the peer's thread
// with the mutex held, so calls_ and lock_read_ends_ change under that lock.
int BusPeer::on_inhibit(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* self = static_cast<BusPeer*>(data);
  const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
  int r = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode);
  if (r < 0) return r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
  self->calls_.push_back({what, who, why, mode});
  self->lock_read_ends_.push_back(fds[0]);
  r = sd_bus_reply_method_return(message, "h", fds[1]);  // the reply carries its own copy
  close(fds[1]);
  return r;
}

bool BusPeer::serve_inhibit() {
  static const sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", &BusPeer::on_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  {
    std::lock_guard lock(mutex_);
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 kVtable, this) < 0) {
      return false;
    }
  }
  // Wakes on bus traffic, or every 20 ms to recheck quitting_, then drains every pending message
  // under the mutex.
  thread_ = std::thread([this] {
    while (!quitting_) {
      pollfd p{sd_bus_get_fd(bus_), POLLIN, 0};
      poll(&p, 1, 20);
      std::lock_guard lock(mutex_);
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
    }
  });
  return true;
}

std::vector<BusPeer::InhibitCall> BusPeer::inhibit_calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool BusPeer::lock_held() {
  std::lock_guard lock(mutex_);
  for (int fd : lock_read_ends_) {
    pollfd p{fd, POLLIN, 0};
    // A read end with no event, or with an event but no hang-up, still has a writer, so a lock is
    // held. With no locks at all, the result is false.
    if (poll(&p, 1, 0) == 0 || !(p.revents & POLLHUP)) return true;
  }
  return false;
}

bool BusPeer::wait_for_lock(bool held, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every millisecond until the lock state matches held, or until the timeout passes.
  while (lock_held() != held) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::string make_speech_fixture(const std::string& dir) {
  std::string file = dir + "/speech.wav";
  // The path is returned even if espeak-ng failed; callers check that the file exists.
  run_command("espeak-ng -w '" + file +
              "' 'The quarterly numbers look good and we should ship the release on Friday afternoon' "
              ">/dev/null 2>&1");
  return file;
}

}  // namespace quillet::recorder::testing
