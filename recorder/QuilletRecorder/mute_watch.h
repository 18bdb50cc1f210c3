#pragma once
// Follows the call application's microphone button while recording: four times a
// second the button's label is read through the accessibility tree, and the
// meeting's microphone is silenced while the call's microphone is off. The gate
// fails closed: once the button has been found, a button that cannot be read, or
// no confirmation of "on" for 0.75 s, blocks the microphone.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "MeetingAudio/dispatch.h"

namespace quillet::recorder {

struct MicGate {
  bool bound = false;                // the button has been read once; never reset
  std::optional<double> last_open;   // uptime of the latest sample, when it found the microphone on
};

// "off", "open" or "blocked" at uptime `now` (seconds).
std::string gate_status(const MicGate& gate, double now);
// The gate after a sample: true = muted, false = on, nothing = unknown.
MicGate after_sample(MicGate gate, std::optional<bool> muted, double now);

// What a button label says: true = muted ("turn on microphone"), false = on, nothing
// for any other label. Labels are compared trimmed and lower-cased.
std::optional<bool> label_meaning(const std::string& label);
// Exactly one kind of finding gives that meaning; none or both give unknown.
std::optional<bool> mute_from_findings(const std::set<bool>& findings);

class MuteWatch : public std::enable_shared_from_this<MuteWatch> {
 public:
  using Reader = std::function<std::optional<bool>()>;
  using Uptime = std::function<double()>;

  // Defaults: the accessibility tree of the call application, the monotonic clock.
  static std::shared_ptr<MuteWatch> create(Reader reader = nullptr, Uptime uptime = nullptr,
                                           std::chrono::steady_clock::duration interval = std::chrono::milliseconds(250));
  // Samples once on the caller's thread, then on the watch's queue.
  void start();
  void stop();
  std::string status();
  // One sample now: reads, updates the gate, writes "mic-gate" when the status changed.
  void sample();

 private:
  MuteWatch(Reader reader, Uptime uptime, std::chrono::steady_clock::duration interval);

  Reader reader_;
  Uptime uptime_;
  std::chrono::steady_clock::duration interval_;
  std::shared_ptr<meeting_audio::SerialQueue> queue_;
  std::unique_ptr<meeting_audio::Timer> timer_;
  std::mutex lock_;  // gate_
  MicGate gate_;
  std::mutex sample_lock_;  // one sample at a time; guards last_status_
  std::string last_status_ = "off";
};

// Whether the accessibility bus answers and accessibility is switched on.
bool accessibility_enabled();
// The call application's microphone button as the accessibility tree shows it.
std::optional<bool> read_call_mute();

}  // namespace quillet::recorder
