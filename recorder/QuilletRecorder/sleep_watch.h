#pragma once
// Follows the machine's sleep and wake through logind's PrepareForSleep signal on
// the system bus. Only signals sent by the current owner of org.freedesktop.login1
// count; the same signal from anyone else is ignored.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include <systemd/sd-bus.h>

namespace quillet::recorder {

class SleepWatch {
 public:
  // `on_sleep` gets true before sleeping and false after waking, on the watch's thread.
  static tl::expected<std::unique_ptr<SleepWatch>, std::string> start(std::function<void(bool)> on_sleep);
  ~SleepWatch();
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

 private:
  SleepWatch() = default;
  static int on_signal(sd_bus_message* message, void* self, sd_bus_error* error);
  bool sent_by_logind(sd_bus_message* message);

  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  std::function<void(bool)> on_sleep_;
  int wake_fd_ = -1;  // written to end the thread
  std::thread thread_;
};

}  // namespace quillet::recorder
