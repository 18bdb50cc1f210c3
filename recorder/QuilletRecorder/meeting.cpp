/*
 * Runs one recording from start to stop. start moves the state from idle to starting and hands the
 * rest to the worker pool. There, run_start checks microphone permission, starts the output route,
 * builds the recognisers (cloud recorders or the local engine) and wires the microphone and
 * system-audio chains. It then switches to recording on the main queue and writes "started". A
 * failed start goes back to idle through fail_start, and end_start cleans up afterwards. Audio
 * callbacks reach the meeting only through weak pointers and the locked levels, sequence and gate.
 * stop finishes every recogniser, then writes "stopped" and exits.
 */
#include "QuilletRecorder/meeting.h"

#include <cfloat>

#include "MeetingAudio/cloud_recorder.h"
#include "MeetingAudio/output.h"
#include "MeetingAudio/resampler.h"
#include "QuilletRecorder/recorder_error.h"

namespace quillet::recorder {

namespace output = meeting_audio::output;
using meeting_audio::AudioBufferPtr;
using meeting_audio::CloudRecorder;
using meeting_audio::Heard;
using meeting_audio::Leveler;
using meeting_audio::main_queue;
using meeting_audio::RecognizerEvents;
using meeting_audio::Resampler;
using meeting_audio::SpeechFailure;

namespace {

// The speakers list puts "me" first, so the microphone recogniser is index 0 and "them", when
// present, is index 1.
constexpr const char* kMe = "me";
constexpr const char* kThem = "them";

}  // namespace

std::shared_ptr<Meeting> Meeting::create(Services services) {
  // The constructor is private, so create is the only way to build a meeting, and it always yields
  // shared ownership; weak_from_this and shared_from_this depend on that.
  return std::shared_ptr<Meeting>(new Meeting(std::move(services)));
}

Meeting::Meeting(Services services) : services_(std::move(services)), started_(std::chrono::system_clock::now()) {}

// Milliseconds elapsed since construction; 1.5 s after create it reads 1500.
int64_t Meeting::clock_ms() const {
  auto elapsed = std::chrono::system_clock::now() - started_;
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// The clock holds only a weak reference, so recognisers and the route do not keep the meeting
// alive; once the meeting is gone the clock reads 0.
meeting_audio::MeetingClock Meeting::clock_function() {
  return [weak = weak_from_this()]() -> int64_t {
    auto self = weak.lock();
    return self ? self->clock_ms() : 0;
  };
}

// Post-increment: the first segment gets 0, then 1, 2 and so on, one counter shared by both
// speakers and by cloud recorders.
int64_t Meeting::next_sequence() {
  std::lock_guard guard(lock_);
  return seq_++;
}

void Meeting::heard(float level, const std::string& speaker) {
  std::lock_guard guard(lock_);
  // operator[] inserts 0 for a speaker not yet seen. Keeping the maximum makes each level line
  // report the loudest buffer since the previous line.
  float& stored = levels_[speaker];
  stored = std::max(stored, level);
}

// The gate is closed while the user has paused or the machine sleeps. Callers silence buffers
// instead of dropping them, so recognisers still receive continuous audio.
bool Meeting::gate_closed() {
  std::lock_guard guard(lock_);
  return gate_.user_paused || gate_.asleep;
}

RecognizerEvents Meeting::events_for(const std::string& speaker) {
  RecognizerEvents events;
  events.speaker = speaker;
  std::weak_ptr<Meeting> weak = weak_from_this();
  // route_ is copied when events_for is called, so segments use the route set at that moment; a
  // null route adds no annotation.
  events.final = [weak, route = route_](const Heard& heard) {
    auto self = weak.lock();
    if (!self) return;
    int64_t seq = self->next_sequence();
    nlohmann::json segment = {{"type", "segment"},
                              {"seq", seq},
                              {"speaker", heard.speaker},
                              {"startMs", heard.start_ms},
                              {"endMs", heard.end_ms},
                              {"text", heard.text}};
    // Only microphone segments get the echo annotation, keyed by the segment's start time; update
    // merges its keys into the segment object.
    if (heard.speaker == kMe && route) segment.update(route->echo_free_annotation(heard.start_ms));
    output::emit(segment);
  };
  events.partial = [speaker](const std::string& text) {
    output::emit({{"type", "partial"}, {"speaker", speaker}, {"text", text}});
  };
  // A failure may arrive on any thread, so the error line and the stop move to the main queue,
  // where the state lives.
  events.failed = [weak](const SpeechFailure& failure) {
    main_queue().async([weak, failure] {
      output::error(failure.code, failure.message);
      if (auto self = weak.lock()) self->stop();
    });
  };
  return events;
}

void Meeting::start(StartOptions options) {
  // A start while starting, recording or stopping is refused with "busy".
  if (state_ != State::idle) {
    output::error("busy", "");
    return;
  }
  // Set before the task is queued, so a second start or a stop arriving meanwhile sees "starting".
  state_ = State::starting;
  meeting_audio::run_on_worker_pool([self = shared_from_this(), options = std::move(options)] {
    self->run_start(options);
    // Runs after both success and failure, once run_start has returned.
    self->end_start();
  });
}

void Meeting::fail_start(const Failure& failure) {
  // Back to idle and the error line in one step, so that a stop on the main queue
  // sees either the start under way or its whole outcome.
  main_queue().sync([&] {
    // Drops any recognisers already made, so a later start begins with an empty list.
    recognizers_.clear();
    state_ = State::idle;
    output::error(failure.code, failure.message);
  });
}

void Meeting::end_start() {
  main_queue().async([self = shared_from_this()] {
    // After a failed start the state is idle again and the route that run_start had started is
    // stopped; after a success the state is recording and this does nothing.
    if (self->state_ == State::idle && self->route_) self->route_->stop();
    // A stop that arrived during the start only set stop_requested_; now that the start has
    // failed, that stop exits the process.
    if (self->state_ == State::idle && self->stop_requested_) self->services_.exit_process();
  });
}

std::optional<Meeting::Failure> Meeting::make_recognizers(const StartOptions& options,
                                                          const std::vector<std::string>& speakers,
                                                          std::string& engine, std::string& locale) {
  if (options.mode == "cloud") {
    // Cloud mode writes audio into a directory, so a missing or empty path fails before any
    // recorder is made.
    if (!options.audio_directory || options.audio_directory->empty()) {
      return Failure{"recognizer_failed", RecorderError::tap("missing audio directory").description()};
    }
    std::weak_ptr<Meeting> weak = weak_from_this();
    for (const auto& speaker : speakers) {
      CloudRecorder::Options cloud;
      cloud.directory = *options.audio_directory;
      cloud.speaker = speaker;
      cloud.clock = clock_function();
      cloud.next_sequence = [weak]() -> int64_t {
        auto self = weak.lock();
        return self ? self->next_sequence() : 0;
      };
      // Cloud recorder failures take the same path as recogniser failures: an error line, then a
      // stop on the main queue.
      cloud.failed = events_for(speaker).failed;
      if (speaker == kMe) {
        // run_start sets route_ before calling here, so the annotation callback uses it without a
        // null check.
        cloud.annotate = [route = route_](int64_t start_ms) { return route->echo_free_annotation(start_ms); };
      }
      auto made = CloudRecorder::create(std::move(cloud));
      // A failure partway through leaves earlier recorders in recognizers_; fail_start clears
      // them.
      if (!made) return Failure{"recognizer_failed", made.error()};
      recognizers_.push_back(*made);
    }
    engine = "cloud";
    locale = options.language;
    return std::nullopt;
  }

  // A missing factory or a null engine is reported like an unsupported language, with the
  // requested language as the message.
  std::unique_ptr<LocalSpeech> speech = services_.local_speech ? services_.local_speech() : nullptr;
  if (!speech) return Failure{"language_unavailable", options.language};
  LocalSpeechRequest request;
  request.language = options.language;
  request.speakers = speakers;
  request.events_for = [weak = weak_from_this()](const std::string& speaker) {
    auto self = weak.lock();
    // If the meeting is already gone, the events carry only the speaker name and no callbacks.
    return self ? self->events_for(speaker) : RecognizerEvents{speaker, nullptr, nullptr, nullptr};
  };
  request.clock = clock_function();
  // The once_flag is shared by every copy of the callback, so one "downloading" line is written
  // per start however often the engine reports it.
  auto downloading_written = std::make_shared<std::once_flag>();
  request.downloading = [downloading_written] {
    std::call_once(*downloading_written, [] { output::emit({{"type", "state"}, {"state", "downloading"}}); });
  };
  auto made = speech->make(request);
  if (!made) {
    const LocalSpeechError& error = made.error();
    switch (error.kind) {
      case LocalSpeechError::Kind::speech_denied:
        return Failure{"speech_denied", ""};
      case LocalSpeechError::Kind::language:
        return Failure{"language_unavailable", options.language};
      case LocalSpeechError::Kind::failure:
        return Failure{error.failure.code, error.failure.message};
      case LocalSpeechError::Kind::other:
        return Failure{"recognizer_failed", error.description};
    }
  }
  recognizers_ = std::move(made->recognizers);
  local_speech_ = std::move(speech);
  engine = made->engine;
  locale = made->locale;
  // A successful make that yields no recogniser still fails the start, because the microphone path
  // needs recognizers_[0].
  if (recognizers_.empty()) return Failure{"recognizer_failed", "no recogniser was made"};
  return std::nullopt;
}

void Meeting::run_start(const StartOptions& options) {
  std::string mic_permission =
      services_.microphone_permission ? services_.microphone_permission(true) : std::string("denied");
  if (mic_permission != "granted") {
    fail_start({"mic_denied", ""});
    return;
  }

  // Whether the output is private decides which microphone audio is free of echo.
  route_ = OutputRoute::create(clock_function());
  route_->start();

  std::vector<std::string> speakers{kMe};
  // System audio adds a second speaker, so the engine is asked for two recognisers.
  if (options.system) speakers.push_back(kThem);

  std::string engine;
  std::string locale;
  if (auto failure = make_recognizers(options, speakers, engine, locale)) {
    fail_start(*failure);
    return;
  }

  // The microphone path: leveller, echo canceller, resampler to the "me" recogniser's
  // format, pause gate.
  struct MicPath {
    std::shared_ptr<MuteWatch> mute;
    Leveler leveler{1.0f, 0.0f, FLT_MAX};
    std::shared_ptr<meeting_audio::EchoCanceller> canceller;
    std::unique_ptr<Resampler> resampler;
  };
  auto path = std::make_shared<MicPath>();
  // The target is the "me" recogniser's format; make_recognizers has already ensured that
  // recognizers_[0] exists.
  path->resampler = std::make_unique<Resampler>(recognizers_[0]->format(), 0);
  if (options.follow_tolk_mute) {
    path->mute = MuteWatch::create();
    path->mute->start();
  }
  if (options.system) {
    // The canceller is fed the played audio by the "them" chain, so it is made only when a second
    // recogniser exists; create may return null, which is logged below.
    if (recognizers_.size() >= 2) path->canceller = meeting_audio::EchoCanceller::create();
    if (!path->canceller) output::log("echo canceller unavailable");
  }
  std::weak_ptr<Meeting> weak = weak_from_this();
  std::shared_ptr<meeting_audio::Recognizer> me = recognizers_[0];
  auto on_buffer = [path, weak, me](AudioBufferPtr buffer) {
    // While the call's own microphone is off, so is ours.
    if (path->mute && path->mute->status() == "blocked") buffer->silence();
    path->leveler.measure(*buffer);
    if (path->canceller) {
      // Until a whole 10 ms frame is ready the buffer stays inside the canceller.
      buffer = path->canceller->cancel(*buffer, buffer->host_time);
      // A null result means the canceller is still collecting a frame, so nothing reaches the
      // recogniser from this buffer.
      if (!buffer) return;
    }
    path->leveler.apply(*buffer);
    AudioBufferPtr converted = path->resampler->convert(*buffer);
    // A null conversion passes nothing on for this buffer.
    if (!converted) return;
    // Mute is checked again after conversion, since its status can change while audio waits in the
    // canceller or resampler.
    if (path->mute && path->mute->status() == "blocked") converted->silence();
    auto self = weak.lock();
    // The gate and the level both act on the converted buffer, so level lines show what the
    // recogniser actually receives, silence included.
    if (self && self->gate_closed()) converted->silence();
    if (self) self->heard(meeting_audio::level_of(*converted), kMe);
    me->append(std::move(converted));
  };
  // Microphone errors become a "mic_failed" speech failure, so they stop the meeting the same way
  // a recogniser failure does.
  auto on_failure = [failed = events_for(kMe).failed](const RecorderError& error) {
    failed(SpeechFailure{"mic_failed", error.description()});
  };
  auto on_state = [weak](MicState state) {
    main_queue().async([weak, state] {
      auto self = weak.lock();
      if (!self) return;
      if (state == MicState::lost) {
        if (!self->recognizers_.empty()) {
          // On loss, a cloud "me" recorder is cut so that no chunk spans the gap.
          if (auto cloud = std::dynamic_pointer_cast<CloudRecorder>(self->recognizers_[0])) cloud->cut();
        }
        output::emit({{"type", "warning"}, {"code", "mic_lost"}});
      } else {
        output::emit({{"type", "warning"}, {"code", "mic_back"}});
      }
    });
  };
  auto mic = MicSource::create(services_.make_capture, services_.mic_recovery_delay);
  // If the microphone will not start, the mute watch started above is stopped here; fail_start
  // clears the recognisers and end_start stops the route.
  if (auto started = mic->start(on_buffer, on_failure, on_state); !started) {
    if (path->mute) path->mute->stop();
    fail_start({"mic_failed", started.error().description()});
    return;
  }
  // Stored only once the microphone has started, so stop only touches parts that are running.
  mic_ = mic;
  mute_watch_ = path->mute;

  // The "them" chain is tried only when system audio was asked for and a second recogniser exists.
  // Its failure does not fail the start; the "started" line then reports "system" false.
  bool system_started = options.system && recognizers_.size() >= 2 && start_them(options, path->canceller);

  start_levels();
  // The state change, the recording_changed notice and the "started" line happen together on the
  // main queue. A stop received during the start only set stop_requested_, so it takes effect
  // here, right after "started" is written.
  main_queue().sync([&] {
    state_ = State::recording;
    if (services_.recording_changed) services_.recording_changed(true);
    output::emit({{"type", "started"},
                  {"engine", engine},
                  {"locale", locale},
                  {"system", system_started},
                  {"micGate", mute_watch_ ? mute_watch_->status() : "off"}});
    if (stop_requested_) stop();
  });
}

bool Meeting::start_them(const StartOptions& options, std::shared_ptr<meeting_audio::EchoCanceller> canceller) {
  struct ThemPath {
    std::unique_ptr<Resampler> resampler;
  };
  auto path = std::make_shared<ThemPath>();
  path->resampler = std::make_unique<Resampler>(recognizers_[1]->format());
  std::weak_ptr<Meeting> weak = weak_from_this();
  std::shared_ptr<meeting_audio::Recognizer> them = recognizers_[1];
  auto on_buffer = [path, weak, them](const meeting_audio::AudioBuffer& buffer) {
    AudioBufferPtr converted = path->resampler->convert(buffer);
    if (!converted) return;
    auto self = weak.lock();
    if (self && self->gate_closed()) converted->silence();
    if (self) self->heard(meeting_audio::level_of(*converted), kThem);
    them->append(std::move(converted));
  };
  CallAudioSource::OnPlayed on_played;
  if (canceller) {
    // Shared with the microphone path: whichever stops last frees it.
    on_played = [canceller](const meeting_audio::AudioBuffer& buffer, uint64_t host_time) {
      canceller->played(buffer, host_time);
    };
  }
  auto source = CallAudioSource::create(CallApps::from_command(options.call_apps));
  if (auto started = source->start(on_buffer, on_played); !started) {
    output::log("system audio: " + started.error().description());
    // On failure the tap is stopped and the unused "them" recogniser is removed, so stop will not
    // wait for it; recording continues with the microphone alone.
    source->stop();
    recognizers_.pop_back();
    output::emit(
        {{"type", "warning"}, {"code", "system_unavailable"}, {"message", started.error().description()}});
    return false;
  }
  tap_ = source;
  return true;
}

void Meeting::start_levels() {
  // Levels run on their own serial queue with a zero start delay and then every level_interval.
  level_timer_ = std::make_unique<meeting_audio::Timer>(
      level_queue_, std::chrono::steady_clock::duration::zero(), services_.level_interval, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        float me;
        float them;
        {
          std::lock_guard guard(self->lock_);
          // Reading both peaks and resetting them to 0 under the lock makes each line cover only
          // the interval since the previous one. For example, peaks of 0.3 and then 0.6 report
          // 0.6, and the next line reports 0 if nothing more is heard.
          me = self->levels_[kMe];
          them = self->levels_[kThem];
          self->levels_ = {{kMe, 0.0f}, {kThem, 0.0f}};
        }
        output::emit({{"type", "level"}, {"me", static_cast<double>(me)}, {"them", static_cast<double>(them)}});
      });
}

// Ignored unless recording. The line reports the effective state, so unpausing while asleep still
// says paused true.
void Meeting::pause(bool paused) {
  if (state_ != State::recording) return;
  bool asleep;
  {
    std::lock_guard guard(lock_);
    gate_.user_paused = paused;
    asleep = gate_.asleep;
  }
  output::emit({{"type", "paused"}, {"paused", paused || asleep}, {"reason", "user"}});
}

// Outside a recording the step completes at once, so the sleep watch is never left waiting.
void Meeting::sleep(bool asleep, std::function<void()> done) {
  if (state_ != State::recording) {
    if (done) done();
    return;
  }
  bool user_paused;
  {
    std::lock_guard guard(lock_);
    gate_.asleep = asleep;
    user_paused = gate_.user_paused;
  }
  auto now = std::chrono::system_clock::now();
  if (asleep) {
    slept_at_ = now;
    // No chunk may span the sleep: the step is done once every chunk under way is written.
    auto cuts = std::make_shared<meeting_audio::DispatchGroup>();
    // Only cloud recorders are cut; each cut enters the group, and done waits until every cut has
    // reported that its chunk is written.
    for (const auto& recognizer : recognizers_) {
      if (auto cloud = std::dynamic_pointer_cast<CloudRecorder>(recognizer)) {
        cuts->enter();
        cloud->cut([cuts] { cuts->leave(); });
      }
    }
    output::emit({{"type", "paused"}, {"paused", true}, {"reason", "sleep"}});
    cuts->notify(main_queue(), [done = std::move(done)] {
      if (done) done();
    });
    return;
  }
  int64_t slept_ms = 0;
  // Sleep length is measured from the moment sleep began, so 330 s asleep gives 330000; a wake
  // with no recorded sleep reports 0.
  if (slept_at_) slept_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *slept_at_).count();
  slept_at_.reset();
  // Devices may have changed during sleep, so the microphone reopens its capture.
  if (mic_) mic_->input_changed();
  // After waking, the gate stays closed if the user had paused.
  output::emit({{"type", "paused"}, {"paused", user_paused}, {"reason", "wake"}, {"sleptMs", slept_ms}});
  if (done) done();
}

void Meeting::stop() {
  // idle has nothing to finish and exits at once; starting defers to the start task, which honours
  // the stop when it ends; stopping ignores repeated stops.
  switch (state_) {
    case State::idle:
      services_.exit_process();
      return;
    case State::starting:
      stop_requested_ = true;
      return;
    case State::stopping:
      return;
    case State::recording:
      break;
  }
  // Sources stop before the recognisers finish, so no more audio is appended while finishing.
  state_ = State::stopping;
  if (services_.recording_changed) services_.recording_changed(false);
  level_timer_.reset();  // cancels, and no level line follows
  if (mute_watch_) mute_watch_->stop();
  if (mic_) mic_->stop();
  if (tap_) tap_->stop();
  if (route_) route_->stop();

  // Each recogniser enters the group and leaves when its finish callback fires. Once all have
  // left, the flushing timer is cancelled, "stopped" is written and the process exits.
  finishing_ = std::make_shared<meeting_audio::DispatchGroup>();
  for (const auto& recognizer : recognizers_) {
    finishing_->enter();
    recognizer->finish([group = finishing_] { group->leave(); });
  }
  // "flushing" lines appear once per flushing_interval for as long as finishing takes, the first
  // after one interval.
  flushing_timer_ = std::make_unique<meeting_audio::Timer>(
      meeting_audio::main_queue_handle(), services_.flushing_interval, services_.flushing_interval,
      [] { output::emit({{"type", "state"}, {"state", "flushing"}}); });
  finishing_->notify(main_queue(), [self = shared_from_this()] {
    self->flushing_timer_.reset();
    output::emit({{"type", "stopped"}});
    self->services_.exit_process();
  });
}

}  // namespace quillet::recorder
