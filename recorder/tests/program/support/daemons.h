#pragma once
// Private daemons for the program tests: a PulseAudio server with a fake
// microphone, and a D-Bus system bus with a stand-in logind. Each lives in a
// temporary folder of its own and is stopped (and the folder removed) by its destructor.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

namespace quillet::recorder::testing {

// Creates a fresh temporary folder and removes it with everything inside.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs a command to its end; returns its exit code.
int run_command(const std::string& command);

// PulseAudio with two 48 kHz null sinks: "mic_feed" (what `play` plays into) and
// "speakers" (the default sink), and "fake_mic", a remap of mic_feed's monitor,
// as the default source.
class PulseDaemon {
 public:
  PulseDaemon();
  ~PulseDaemon();
  bool ready() const { return ready_; }
  // The environment under which clients reach this server.
  std::map<std::string, std::string> env() const;
  // pactl with this server; returns its exit code.
  int pactl(const std::string& arguments) const;
  void unload_microphone() const;
  void load_microphone() const;
  // Stops and continues the server's process: a stalled server takes
  // connections but never answers them.
  void stall() const;
  void resume() const;
  // Plays a file into the microphone; waits for it to end.
  int play(const std::string& file) const;
  // Plays a file to the default sink (what the machine plays); waits for it to end.
  int play_aloud(const std::string& file) const;
  // From now on the microphone hears the default sink, as in a room with speakers.
  void couple_speakers_to_microphone() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A program run in the background with this environment added; ended (SIGTERM,
// then SIGKILL) by `stop` or the destructor.
class Background {
 public:
  Background(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  void stop();
  // Waits for the program to end by itself; false when it did not in time.
  bool wait(int timeout_ms);

 private:
  pid_t pid_ = -1;
};

// A private system bus (dbus-daemon) that allows anyone to own any name,
// listening in its own folder or at `socket_path` when given.
class SystemBus {
 public:
  explicit SystemBus(const std::string& socket_path = "");
  ~SystemBus();
  bool ready() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

// A peer on the bus that can own a name and emit logind's PrepareForSleep. As
// the stand-in logind it also answers Inhibit: each lock is the write end of a
// pipe, held until every copy of it is closed (as logind's are).
class BusPeer {
 public:
  struct InhibitCall {
    std::string what, who, why, mode;
  };

  BusPeer(const std::string& address, const char* own_name = nullptr);
  ~BusPeer();
  bool ready() const { return bus_ != nullptr; }
  bool emit_prepare_for_sleep(bool going_to_sleep);

  // Answers Inhibit on /org/freedesktop/login1 from a thread of its own.
  bool serve_inhibit();
  std::vector<InhibitCall> inhibit_calls();
  // Whether a lock handed out is still held by anyone.
  bool lock_held();
  // Waits until lock_held() is `held`; false when that did not happen in time.
  bool wait_for_lock(bool held, std::chrono::milliseconds timeout);

 private:
  static int on_inhibit(sd_bus_message* message, void* self, sd_bus_error* error);

  std::mutex mutex_;  // the bus is used by the test's thread and the serving thread
  sd_bus* bus_ = nullptr;
  std::vector<InhibitCall> calls_;
  std::vector<int> lock_read_ends_;
  std::atomic<bool> quitting_{false};
  std::thread thread_;
};

// The speech fixture: a few seconds of synthesised speech as a WAV file.
std::string make_speech_fixture(const std::string& dir);

}  // namespace quillet::recorder::testing
