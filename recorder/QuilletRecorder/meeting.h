#pragma once
// The recorder's one recording: its state, start sequence, audio paths, level
// lines, pause, sleep and wake, and stop. State is read and written on the main
// queue only; levels, the sequence counter and the pause gate sit behind `lock_`.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "MeetingAudio/dispatch.h"
#include "MeetingAudio/echo_canceller.h"
#include "MeetingAudio/recognizer.h"
#include "QuilletRecorder/call_audio_source.h"
#include "QuilletRecorder/local_speech.h"
#include "QuilletRecorder/mic_source.h"
#include "QuilletRecorder/mute_watch.h"
#include "QuilletRecorder/output_route.h"

namespace quillet::recorder {

struct StartOptions {
  std::string language;
  bool system = true;
  std::string mode = "local";
  std::optional<std::string> audio_directory;
  bool follow_tolk_mute = false;
  nlohmann::json call_apps;
};

class Meeting : public std::enable_shared_from_this<Meeting> {
 public:
  struct Services {
    std::function<std::string(bool request)> microphone_permission;
    MicSource::MakeCapture make_capture;
    std::function<std::unique_ptr<LocalSpeech>()> local_speech;
    // Ends the process with exit code 0 once every written line is out.
    std::function<void()> exit_process;
    std::chrono::duration<double> mic_recovery_delay = std::chrono::milliseconds(300);
    std::chrono::steady_clock::duration level_interval = std::chrono::milliseconds(100);
    std::chrono::steady_clock::duration flushing_interval = std::chrono::seconds(2);
    // Told true when the recording begins and false when it ends (on the main queue).
    std::function<void(bool recording)> recording_changed;
  };

  // The moment of creation is the origin of the meeting clock.
  static std::shared_ptr<Meeting> create(Services services);

  // On the main queue. The start itself runs on the worker pool.
  void start(StartOptions options);
  void pause(bool paused);
  // `done` runs once the step has taken effect: going to sleep, once every chunk under way is written.
  void sleep(bool asleep, std::function<void()> done = nullptr);
  void stop();

  int64_t clock_ms() const;
  int64_t next_sequence();
  void heard(float level, const std::string& speaker);
  meeting_audio::RecognizerEvents events_for(const std::string& speaker);

 private:
  enum class State { idle, starting, recording, stopping };
  struct Gate {
    bool user_paused = false;
    bool asleep = false;
  };
  struct Failure {
    std::string code;
    std::string message;
  };

  explicit Meeting(Services services);
  void run_start(const StartOptions& options);
  // Sets up the recognisers of step 6; a failure is the error line to write.
  std::optional<Failure> make_recognizers(const StartOptions& options, const std::vector<std::string>& speakers,
                                          std::string& engine, std::string& locale);
  void fail_start(const Failure& failure);
  void end_start();
  void start_levels();
  // The "them" chain; false (after its warning) when the played audio cannot be tapped.
  bool start_them(const StartOptions& options, std::shared_ptr<meeting_audio::EchoCanceller> canceller);
  bool gate_closed();
  meeting_audio::MeetingClock clock_function();

  Services services_;
  const std::chrono::system_clock::time_point started_;

  // Main queue only (or the start task while the state is "starting").
  State state_ = State::idle;
  bool stop_requested_ = false;
  std::optional<std::chrono::system_clock::time_point> slept_at_;
  std::vector<std::shared_ptr<meeting_audio::Recognizer>> recognizers_;
  std::shared_ptr<MicSource> mic_;
  std::shared_ptr<CallAudioSource> tap_;
  std::shared_ptr<OutputRoute> route_;
  std::shared_ptr<MuteWatch> mute_watch_;
  std::unique_ptr<LocalSpeech> local_speech_;  // kept while its recognisers run
  // The level timer's own queue: the shared worker pool also runs the start
  // and the single questions, which may block for seconds.
  std::shared_ptr<meeting_audio::SerialQueue> level_queue_ = meeting_audio::SerialQueue::create("app.quillet.recorder.levels");
  std::unique_ptr<meeting_audio::Timer> level_timer_;
  std::unique_ptr<meeting_audio::Timer> flushing_timer_;
  std::shared_ptr<meeting_audio::DispatchGroup> finishing_;

  std::mutex lock_;  // guards levels_, seq_, gate_
  std::map<std::string, float> levels_{{"me", 0.0f}, {"them", 0.0f}};
  int64_t seq_ = 0;
  Gate gate_;
};

}  // namespace quillet::recorder
