#pragma once
// Proves, before a local recording starts, that a speech model really works on
// this machine: one tiny recognition of 0.1 s of silence, with a time limit.

#include <chrono>

#include <tl/expected.hpp>

#include "MeetingAudio/recognizer.h"
#include "MeetingAudio/speech_model.h"

namespace quillet::meeting_audio {

class SpeechAvailability {
 public:
  static constexpr std::chrono::milliseconds kTimeout{8000};

  // Succeeds when the model loads and decodes silence. Fails with
  // "language_unavailable" when model files are missing, "recognizer_failed" when
  // the engine cannot load or run the model, and "recognizer_failed" with
  // "Speech availability check timed out" when the recognition gives no answer
  // within `timeout` of the model being loaded.
  //
  // The recognition runs in a child process: the engine ends its process on a
  // damaged model file, and a hung recognition must not hold the recorder. Blocks
  // the calling thread while the model loads and then for at most `timeout` (plus
  // reaping the child).
  static tl::expected<void, SpeechFailure> check(const SpeechModel& model,
                                                 std::chrono::milliseconds timeout = kTimeout);
};

inline constexpr const char* kAvailabilityTimedOut = "Speech availability check timed out";

}  // namespace quillet::meeting_audio
