#pragma once
// Follows the machine's sleep and wake through logind's PrepareForSleep signal on
// the system bus, for the life of the process. Only signals sent by the current
// owner of org.freedesktop.login1 count (the owner is followed as it changes, so a
// signal is acted on without asking the bus first). While a recording runs, the
// watch holds a logind "delay" inhibitor for sleep, so the machine waits until the
// sleep step has run; it is released as soon as the step says so and taken again
// on wake. When the bus is missing or goes away, the watch logs it once and keeps
// trying again with a growing pause.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include <systemd/sd-bus.h>

namespace quillet::recorder {

class SleepWatch {
 public:
  // Called once the sleep step has run; from any thread, at most once.
  using Done = std::function<void()>;
  // `on_sleep` gets true before sleeping and false after waking, on the watch's thread.
  using OnSleep = std::function<void(bool asleep, Done done)>;
  using Log = std::function<void(const std::string&)>;

  static tl::expected<std::unique_ptr<SleepWatch>, std::string> start(OnSleep on_sleep, Log log);
  ~SleepWatch();
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  // Whether the delay inhibitor is wanted (while a recording runs). Any thread.
  void hold(bool wanted);

  // Pauses between attempts to reach the bus: 1 s, doubling up to 30 s.
  static std::chrono::milliseconds retry_delay(int failed_attempts);

 private:
  struct Inhibitor;  // the lock's descriptor, shared with the `Done` callbacks

  SleepWatch() = default;
  void run();
  std::string connect();  // empty when connected
  void disconnect();
  void serve();
  void update_inhibitor();
  bool wait_for_wake_up(std::chrono::milliseconds timeout);  // false when quitting
  void notify();
  static int on_signal(sd_bus_message* message, void* self, sd_bus_error* error);
  static int on_owner_changed(sd_bus_message* message, void* self, sd_bus_error* error);
  static int on_inhibit_reply(sd_bus_message* reply, void* self, sd_bus_error* error);

  OnSleep on_sleep_;
  Log log_;
  sd_bus* bus_ = nullptr;
  std::string logind_owner_;  // unique name of logind's current owner; watch thread only
  bool asleep_ = false;       // watch thread only
  bool inhibit_pending_ = false;         // an Inhibit call awaits its answer; watch thread only
  bool inhibit_failure_logged_ = false;  // watch thread only
  std::shared_ptr<Inhibitor> inhibitor_;
  std::atomic<bool> wanted_{false};
  std::atomic<bool> quitting_{false};
  int wake_fd_ = -1;  // written to wake the thread (hold changes, quitting)
  std::thread thread_;
};

}  // namespace quillet::recorder
