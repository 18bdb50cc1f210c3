#pragma once
// Whether what the machine plays goes into headphones (the microphone cannot hear
// it) or out loud, checked once a second, and when it last went out loud. The
// meeting marks microphone audio as echo-free only while the route is private and
// has been for more than a second.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "MeetingAudio/dispatch.h"
#include "MeetingAudio/recognizer.h"

namespace quillet::recorder {

class PulseConnection;

// What the sound server tells about the default sink.
struct SinkTraits {
  std::string bus;          // device.bus: "bluetooth", "usb", "pci", ...
  std::string form_factor;  // device.form_factor: "headphone", "headset", "speaker", ...
  uint32_t port_type = 0;   // the active port's type (PA_DEVICE_PORT_TYPE_*), 0 when unknown
  std::string port_name;    // the active port's name, "" when none
};

// Headphones, a headset or a handset: sound that only the user hears.
bool is_private_route(const SinkTraits& sink);

class OutputRoute : public std::enable_shared_from_this<OutputRoute> {
 public:
  using Headphones = std::function<bool()>;
  struct Reading {
    bool free = false;
    int64_t aloud_at = std::numeric_limits<int64_t>::min();
  };

  // `headphones` answers for the default output now (defaults to the sound server's sink).
  static std::shared_ptr<OutputRoute> create(meeting_audio::MeetingClock clock, Headphones headphones = nullptr,
                                             std::chrono::steady_clock::duration interval = std::chrono::seconds(1));
  // Checks at once, then every interval until `stop`.
  void start();
  void stop();
  Reading read();
  // One check now.
  void check();

  // {"echoFree": true} when the output is private and was last aloud more than a
  // second before `start_ms`; an empty object otherwise.
  nlohmann::json echo_free_annotation(int64_t start_ms);

 private:
  OutputRoute(meeting_audio::MeetingClock clock, Headphones headphones, std::chrono::steady_clock::duration interval);

  meeting_audio::MeetingClock clock_;
  Headphones headphones_;
  std::chrono::steady_clock::duration interval_;
  std::unique_ptr<meeting_audio::Timer> timer_;
  std::mutex lock_;
  Reading reading_;
};

// The default sink of the sound server, read through `connection`; false when unknown.
bool default_sink_is_private(PulseConnection& connection);

}  // namespace quillet::recorder
