#pragma once
// What every per-speaker consumer of meeting audio offers (the on-device speech
// recognisers and the cloud chunk writer), and the records they report with.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "MeetingAudio/audio_buffer.h"

namespace quillet::meeting_audio {

// Whole milliseconds since the meeting began (the meeting clock).
using MeetingClock = std::function<int64_t()>;

// One recognised stretch of speech. end_ms is never below start_ms and text is
// trimmed and never empty.
struct Heard {
  std::string speaker;  // "me" or "them"
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  std::string text;
};

// An error raised by a speech engine, as a domain and a code plus a text for people.
struct SpeechError {
  std::string domain;
  long code = 0;
  std::string description;
};

// Recognition (or chunk writing) failed for good. `code` becomes the "code" of the
// recorder's "error" line and `message` its "message".
struct SpeechFailure {
  std::string code;
  std::string message;

  // The failure an engine error stands for; nothing when the error only says that
  // no speech was heard.
  static std::optional<SpeechFailure> from(const SpeechError& error);
};

inline constexpr const char* kLanguageUnavailable = "language_unavailable";
inline constexpr const char* kSpeechDenied = "speech_denied";
inline constexpr const char* kRecognizerFailed = "recognizer_failed";
inline constexpr const char* kAudioSaveFailed = "audio_save_failed";

// How a recogniser reports. The callbacks come from the recogniser's own thread,
// never from the main queue, and never two at the same time for one recogniser.
struct RecognizerEvents {
  std::string speaker;
  std::function<void(const Heard&)> final;
  // The current unsettled guess; "" means no guess is pending any more.
  std::function<void(const std::string&)> partial;
  std::function<void(const SpeechFailure&)> failed;
};

// One speaker's consumer of audio.
class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // The exact format `append` accepts; callers convert before appending.
  virtual AudioFormat format() const = 0;
  // The next piece of this speaker's audio, in time order. Returns at once.
  virtual void append(AudioBufferPtr buffer) = 0;
  // No more audio will come: deliver what is left, then call `done` once.
  virtual void finish(std::function<void()> done) = 0;
};

// A recognition job that can be called off; results after `cancel` are not delivered.
class RecognitionTask {
 public:
  virtual ~RecognitionTask() = default;
  virtual void cancel() = 0;
};

}  // namespace quillet::meeting_audio
