#pragma once
// The other side of a meeting ("them"): always a tap of everything the machine
// plays, whose buffers are also the echo canceller's far end; and, once a call
// application from the start command's table records from the microphone, a
// narrower tap of only that application's playback, which becomes "them". When the
// call tap stays silent for 10 s of loud playback, everything is recorded again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "MeetingAudio/audio_buffer.h"
#include "MeetingAudio/dispatch.h"
#include "QuilletRecorder/audio_processes.h"
#include "QuilletRecorder/pulse_tap.h"
#include "QuilletRecorder/recorder_error.h"

namespace quillet::recorder {


// The call applications, in table order: an identity, its display name, and
// whether the identity must match whole (an executable's name) or is a prefix.
struct CallApp {
  std::string id;
  std::string name;
  bool whole = false;
};

struct CallApps {
  std::vector<CallApp> apps;

  // From the start command's "callApps": a list of lists of texts; anything else is
  // an empty table. An entry of two texts is a prefix row, one of three texts whose
  // third is "whole" a row matched whole; other entries are skipped.
  static CallApps from_command(const nlohmann::json& value);
  // The name of the first entry that matches `bundle`, "" for none.
  std::string name_of(const std::string& bundle) const;
  // Names of the call applications among the processes that record, own ones left out.
  std::set<std::string> in_call(const std::vector<AudioProcess>& processes) const;
  // Sorted client indices of every process (recording or not) of the named applications.
  std::vector<uint32_t> processes_of(const std::set<std::string>& names,
                                     const std::vector<AudioProcess>& processes) const;
};

// Which tap's buffers reach "them", and when the call tap is given up. Pure state,
// used under the source's routing lock.
class CallRouter {
 public:
  static constexpr float kLoud = 0.003f;  // an RMS above this is loud
  static constexpr double kFallBackSeconds = 10.0;

  struct Decision {
    bool deliver = false;    // hand the buffer to "them"
    bool fell_back = false;  // this buffer made the source give up the call tap
  };

  void set_everything(uint64_t id) { everything_ = id; active_ = id; }
  void set_call(uint64_t id) { active_ = id; played_unheard_ = 0; }
  bool fell_back() const { return fell_back_; }
  double played_unheard() const { return played_unheard_; }
  Decision route(uint64_t from, float rms, double seconds);

 private:
  std::optional<uint64_t> everything_;
  std::optional<uint64_t> active_;
  double played_unheard_ = 0;
  bool fell_back_ = false;
};

class CallAudioSource : public std::enable_shared_from_this<CallAudioSource> {
 public:
  using OnBuffer = std::function<void(const meeting_audio::AudioBuffer&)>;
  using OnPlayed = std::function<void(const meeting_audio::AudioBuffer&, uint64_t host_time)>;

  static std::shared_ptr<CallAudioSource> create(CallApps apps,
                                                 std::chrono::steady_clock::duration refresh_interval =
                                                     std::chrono::seconds(2));
  ~CallAudioSource();

  // Starts the everything tap, and with a non-empty table the refresh. Fails when
  // the everything tap cannot start; nothing is left running then.
  tl::expected<void, RecorderError> start(OnBuffer on_buffer, OnPlayed on_played);
  // No callback runs after it returns.
  void stop();

 private:
  CallAudioSource(CallApps apps, std::chrono::steady_clock::duration refresh_interval);
  void refresh();
  void route(uint64_t from, const meeting_audio::AudioBuffer& buffer, uint64_t host_time, bool everything);
  PulseTap::OnBuffer buffer_block(uint64_t id, bool everything);

  CallApps apps_;
  std::chrono::steady_clock::duration refresh_interval_;
  std::shared_ptr<meeting_audio::SerialQueue> control_;
  // On control_ only.
  std::unique_ptr<meeting_audio::Timer> timer_;
  std::unique_ptr<PulseTap> everything_;
  std::unique_ptr<PulseTap> call_;
  std::unique_ptr<PulseConnection> lister_;
  std::set<std::string> names_;
  uint64_t next_id_ = 1;

  std::mutex route_lock_;  // the router and the callbacks, used from both taps' threads
  CallRouter router_;
  OnBuffer on_buffer_;
  OnPlayed on_played_;
};

}  // namespace quillet::recorder
