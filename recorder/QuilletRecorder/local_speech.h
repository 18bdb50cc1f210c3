#pragma once
// The hook through which a recording in "local" mode gets its on-device speech
// recognisers. The speech engine provides `make_local_speech`; while none is
// built in it returns nullptr and a local start fails as for a language that no
// recogniser serves.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "MeetingAudio/recognizer.h"

namespace quillet::recorder {

using meeting_audio::MeetingClock;
using meeting_audio::Recognizer;
using meeting_audio::RecognizerEvents;
using meeting_audio::SpeechFailure;

// Why a local start could not get its recognisers; each maps to one error line.
struct LocalSpeechError {
  enum class Kind {
    speech_denied,  // "speech_denied", empty message
    language,       // "language_unavailable", the requested language as message
    failure,        // the failure's own code and message
    other,          // "recognizer_failed", the description as message
  };
  Kind kind = Kind::other;
  SpeechFailure failure;    // for Kind::failure
  std::string description;  // for Kind::other
};

struct LocalSpeechRequest {
  std::string language;               // as the start command gave it
  std::vector<std::string> speakers;  // "me", then "them" when system audio is wanted
  std::function<RecognizerEvents(const std::string& speaker)> events_for;
  MeetingClock clock;
  // Writes the "downloading" state line (at most once per start).
  std::function<void()> downloading;
};

struct LocalRecognizers {
  std::string engine;  // the "engine" of the "started" line
  std::string locale;  // the "locale" of the "started" line
  std::vector<std::shared_ptr<Recognizer>> recognizers;  // one per speaker, in order
};

class LocalSpeech {
 public:
  virtual ~LocalSpeech() = default;
  // Name of the engine that a local recording uses ("engine" of "permissions").
  virtual std::string engine() const = 0;
  // "granted", "denied" or "undetermined"; asks the user first when `request` is set.
  virtual std::string permission(bool request) = 0;
  // Every locale the engine offers ("en-US"), in no particular order, with whether
  // it is ready for recognition on this machine.
  virtual std::vector<std::pair<std::string, bool>> languages() { return {}; }
  // Builds one recogniser per speaker. Runs off the main queue; may block.
  virtual tl::expected<LocalRecognizers, LocalSpeechError> make(const LocalSpeechRequest& request) = 0;
};

// The on-device speech engine of this build, or nullptr when there is none.
std::unique_ptr<LocalSpeech> make_local_speech();

// Name the "engine" keys carry for local speech.
inline constexpr const char* kLocalEngineName = "pocketsphinx";

}  // namespace quillet::recorder
