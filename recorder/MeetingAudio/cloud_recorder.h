#pragma once
// Cloud mode: cuts one speaker's audio into chunks (ending at 15 s, or at a pause
// once they hold 5 s) and writes every chunk with voice as `<seq>.wav` (16 kHz mono
// 16-bit) and `<seq>.json`, then reports it with an "audio" line.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "MeetingAudio/dispatch.h"
#include "MeetingAudio/recognizer.h"

namespace quillet::meeting_audio {

class CloudRecorder : public Recognizer, public std::enable_shared_from_this<CloudRecorder> {
 public:
  struct Options {
    std::string directory;
    std::string speaker;
    MeetingClock clock;
    std::function<int64_t()> next_sequence;
    int64_t chunk_frames = 240000;
    int64_t min_frames = 80000;
    int64_t pause_frames = 8000;
    // Extra keys for a chunk's description, given its start in ms.
    std::function<nlohmann::json(int64_t start_ms)> annotate;
    std::function<void(const SpeechFailure&)> failed;
  };

  // Prepares the directory (see `prepare_audio_directory`); fails with its error text.
  static tl::expected<std::shared_ptr<CloudRecorder>, std::string> create(Options options);

  AudioFormat format() const override { return AudioFormat::standard(16000, 1); }
  void append(AudioBufferPtr buffer) override;
  void finish(std::function<void()> done) override;
  // Ends the current chunk now (written if it qualifies); then calls `done`, on the recorder's queue.
  void cut(std::function<void()> done = nullptr);

  // The 44-byte header of the chunk WAV file followed by `samples`.
  static std::string wav(std::string_view samples);

 private:
  explicit CloudRecorder(Options options);
  void take(const AudioBuffer& buffer, int64_t at_ms);
  void flush();

  Options options_;
  std::shared_ptr<SerialQueue> queue_;
  // Touched on queue_ only.
  std::string pcm_;
  std::optional<int64_t> start_ms_;
  float voice_ = 0;
  int64_t quiet_run_ = 0;
  bool stopping_ = false;
};

// The 16-bit sample for a float sample: NaN and infinities become 0, the rest is
// held to −1…1 and scaled by 32767, truncated toward zero.
int16_t chunk_sample(float x);

}  // namespace quillet::meeting_audio
