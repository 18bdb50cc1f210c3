#include "MeetingAudio/legacy_recognizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "MeetingAudio/locale_match.h"
#include "MeetingAudio/sphinx_decoder.h"

namespace quillet::meeting_audio {

namespace {

constexpr double kSampleRate = 16000;

std::string trimmed(const std::string& text) {
  constexpr const char* kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// The decoder takes 16-bit samples; the recogniser's format is 32-bit float.
std::vector<int16_t> samples_of(const AudioBuffer& buffer) {
  const AudioFormat& format = buffer.format();
  if (format.sample_rate != kSampleRate || format.channels != 1) return {};
  std::vector<int16_t> samples(buffer.frame_length());
  if (const float* floats = buffer.float_channel(0)) {
    std::transform(floats, floats + samples.size(), samples.begin(), [](float value) {
      float clamped = std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
      return static_cast<int16_t>(std::lrint(clamped * 32767.0f));
    });
  } else if (const int16_t* ints = buffer.int16_channel(0)) {
    std::copy(ints, ints + samples.size(), samples.begin());
  } else {
    samples.clear();
  }
  return samples;
}

}  // namespace

// Everything the queue, the finish timer and the public operations share. The
// decoder is used on the queue alone; the rest is guarded by `mutex`, which is also
// held while a callback runs, so that callbacks never overlap and none follows the
// end of `finish`.
struct LegacyRecognizer::State {
  std::unique_ptr<UtteranceDecoder> decoder;
  RecognizerEvents events;
  MeetingClock clock;
  std::chrono::milliseconds finish_timeout;
  std::atomic<bool> discarded{false};      // the recogniser is gone: skip queued work
  std::atomic<bool> finish_called{false};  // later audio is dropped

  std::mutex mutex;
  std::condition_variable settled_changed;
  int64_t current = 0;  // number of the current request; the first is 1
  bool in_request = false;
  int64_t started_at = 0;
  bool was_in_speech = false;  // the last buffer of the current request held speech
  std::optional<Heard> draft;  // the current request's latest text
  std::string shown;           // the last partial reported
  bool stopping = false;       // set by finish or the first failure; never cleared
  bool abandoned = false;      // the finish timeout struck: results are dropped
  bool settled = false;        // finish's completion has been taken
  std::function<void()> on_done;

  using Lock = std::unique_lock<std::mutex>;

  // --- with `mutex` held ---

  void report_guess(Lock&, const std::string& text) {
    if (text == shown) return;
    if (!text.empty()) {
      draft = Heard{events.speaker, started_at, std::max(started_at, clock()), text};
    }
    shown = text;
    if (events.partial) events.partial(text);
  }

  void clear_guess(Lock&) {
    if (shown.empty()) return;
    shown.clear();
    if (events.partial) events.partial(std::string());
  }

  void commit(Lock&) {
    in_request = false;
    if (!draft) return;
    Heard heard = std::move(*draft);
    draft.reset();
    if (events.final) events.final(heard);
  }

  void fail(Lock& lock, const std::string& message) {
    commit(lock);
    clear_guess(lock);
    if (stopping) return;
    stopping = true;
    if (events.failed) events.failed(SpeechFailure{kRecognizerFailed, message});
  }

  // --- on the queue ---

  // Begins a request when none runs. False when the recogniser stops or fails.
  bool ensure_request() {
    {
      Lock lock(mutex);
      if (stopping) return false;
      if (in_request) return true;
      ++current;
      in_request = true;
      started_at = clock();
      was_in_speech = false;
      draft.reset();
    }
    auto begun = decoder->begin();
    if (begun) return true;
    Lock lock(mutex);
    fail(lock, begun.error());
    return false;
  }

  // Ends the current request: its final text, or else its last draft, is committed.
  void end_request() {
    auto final_text = decoder->end();
    Lock lock(mutex);
    if (abandoned || !in_request) return;
    if (!final_text) {
      fail(lock, final_text.error());
      return;
    }
    if (std::string text = trimmed(*final_text); !text.empty()) {
      draft = Heard{events.speaker, started_at, std::max(started_at, clock()), text};
    }
    commit(lock);
    clear_guess(lock);
  }

  void process(const AudioBuffer& buffer) {
    std::vector<int16_t> samples = samples_of(buffer);
    if (samples.empty() || !ensure_request()) return;
    auto progress = decoder->process(samples);
    bool rotate = false;
    {
      Lock lock(mutex);
      if (stopping) return;  // the finish timeout struck meanwhile
      if (!progress) {
        fail(lock, progress.error());
        return;
      }
      report_guess(lock, trimmed(progress->hypothesis));
      const bool utterance_complete = was_in_speech && !progress->in_speech;
      was_in_speech = progress->in_speech;
      rotate = utterance_complete || clock() - started_at > kRotateAfterMs;
    }
    if (rotate) {
      end_request();
      ensure_request();
    }
  }

  void drain() {
    bool had_request = false;
    {
      Lock lock(mutex);
      if (settled) return;
      stopping = true;
      had_request = in_request;
    }
    if (had_request) end_request();
    settle(false);
  }

  // Calls finish's completion once: after the drain, or at the timeout with the
  // drafts committed as they stand.
  void settle(bool timed_out) {
    std::function<void()> done;
    {
      Lock lock(mutex);
      if (settled) return;
      if (timed_out) {
        stopping = true;
        abandoned = true;
        commit(lock);
        clear_guess(lock);
      }
      settled = true;
      done = std::move(on_done);
    }
    settled_changed.notify_all();
    if (done) done();
  }
};

std::optional<SpeechModel> LegacyRecognizer::model_for(const std::string& language,
                                                       const std::vector<SpeechModel>& installed) {
  std::vector<std::string> offered;
  for (const auto& model : installed) offered.push_back(model.locale);
  auto best = LocaleMatch::best(language, offered);
  if (!best) return std::nullopt;
  for (const auto& model : installed) {
    if (model.locale == *best) return model.complete() ? std::optional(model) : std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, bool>> LegacyRecognizer::languages(
    const std::vector<SpeechModel>& installed) {
  std::vector<std::pair<std::string, bool>> list;
  for (const auto& model : installed) list.emplace_back(model.locale, model.complete());
  return list;
}

tl::expected<std::shared_ptr<LegacyRecognizer>, std::string> LegacyRecognizer::open(
    const SpeechModel& model, RecognizerEvents events, MeetingClock clock) {
  auto decoder = SphinxDecoder::open(model);
  if (!decoder) return tl::unexpected(decoder.error());
  return std::make_shared<LegacyRecognizer>(std::move(*decoder), std::move(events),
                                            std::move(clock));
}

LegacyRecognizer::LegacyRecognizer(std::unique_ptr<UtteranceDecoder> decoder,
                                   RecognizerEvents events, MeetingClock clock,
                                   std::chrono::milliseconds finish_timeout)
    : state_(std::make_shared<State>()),
      queue_(SerialQueue::create("app.quillet.recorder.legacy")) {
  state_->decoder = std::move(decoder);
  state_->events = std::move(events);
  state_->clock = std::move(clock);
  state_->finish_timeout = finish_timeout;
}

LegacyRecognizer::~LegacyRecognizer() {
  state_->discarded = true;
  queue_.reset();
}

AudioFormat LegacyRecognizer::format() const { return AudioFormat::standard(kSampleRate, 1); }

void LegacyRecognizer::append(AudioBufferPtr buffer) {
  if (!buffer || state_->finish_called) return;
  queue_->async([weak = std::weak_ptr<State>(state_), buffer = std::move(buffer)] {
    auto state = weak.lock();
    if (state && !state->discarded) state->process(*buffer);
  });
}

void LegacyRecognizer::finish(std::function<void()> done) {
  if (state_->finish_called.exchange(true)) {
    if (done) done();  // finishing is under way already
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->on_done = std::move(done);
  }
  // The timer holds the state: the completion is due even if the recogniser goes.
  std::thread([state = state_] {
    {
      std::unique_lock lock(state->mutex);
      if (state->settled_changed.wait_for(lock, state->finish_timeout,
                                          [&] { return state->settled; })) {
        return;
      }
    }
    state->settle(true);
  }).detach();
  queue_->async([weak = std::weak_ptr<State>(state_)] {
    auto state = weak.lock();
    if (state && !state->discarded) state->drain();
  });
}

}  // namespace quillet::meeting_audio
