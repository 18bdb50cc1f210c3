/*
 * Turns mono float audio into 16-bit PCM on a serial queue and cuts it into chunks. Each chunk is
 * saved as a 16 kHz WAV file plus a JSON description named by its sequence number, and is then
 * announced. A chunk is flushed when it reaches chunk_frames, when it has reached min_frames after
 * pause_frames of quiet, or when cut or finish is queued. pcm_, start_ms_, voice_, quiet_run_ and
 * stopping_ are touched only from queued work. Once a save fails or finish has run, stopping_
 * makes later buffers be dropped.
 */
#include "MeetingAudio/cloud_recorder.h"

#include <cmath>

#include "MeetingAudio/atomic_file.h"
#include "MeetingAudio/output.h"

namespace quillet::meeting_audio {

namespace {

// Little-endian, as the WAV header needs: 16 becomes bytes 10 00 00 00.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

constexpr float kQuietRms = 0.01f;   // a buffer below this is quiet
constexpr float kVoiceRms = 0.003f;  // a chunk whose loudest buffer is below this holds no voice

}  // namespace

namespace {
// NaN and infinities become 0; the rest is held to −1…1.
inline float clamp_sample(float x) {
  if (std::isnan(x) || std::isinf(x)) return 0.0f;
  return x >= 1.0f ? 1.0f : std::max(x, -1.0f);
}
}  // namespace

// The same conversion that take applies: 0.5 gives 16383.5, which is truncated to 16383, and NaN
// gives 0.
int16_t chunk_sample(float x) { return static_cast<int16_t>(clamp_sample(x) * 32767.0f); }

// A 44-byte header for mono 16-bit PCM at 16000 Hz, with byte rate 32000 (16000 × 2) and block
// align 2. The RIFF size is the data size plus the 36 header bytes after it.
std::string CloudRecorder::wav(std::string_view samples) {
  auto size = static_cast<uint32_t>(samples.size());
  std::string out;
  out.reserve(44 + samples.size());
  out += "RIFF";
  put_u32(out, size + 36);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, 16000);
  put_u32(out, 32000);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, size);
  out.append(samples);
  return out;
}

tl::expected<std::shared_ptr<CloudRecorder>, std::string> CloudRecorder::create(Options options) {
  if (auto prepared = prepare_audio_directory(options.directory); !prepared) {
    return tl::unexpected(prepared.error());
  }
  return std::shared_ptr<CloudRecorder>(new CloudRecorder(std::move(options)));
}

CloudRecorder::CloudRecorder(Options options)
    : options_(std::move(options)), queue_(SerialQueue::create("app.quillet.recorder.cloud")) {}

void CloudRecorder::append(AudioBufferPtr buffer) {
  // The arrival time is read on the caller's thread when the buffer is appended, not when the
  // queued work runs.
  int64_t at_ms = options_.clock ? options_.clock() : 0;
  // The queue keeps the recorder and the buffer alive until the work has run.
  queue_->async([self = shared_from_this(), buffer = std::move(buffer), at_ms] {
    if (buffer) self->take(*buffer, at_ms);
  });
}

void CloudRecorder::take(const AudioBuffer& buffer, int64_t at_ms) {
  if (stopping_) return;
  // Only channel 0 of a planar float buffer is read; any other format yields nullptr and the
  // buffer is ignored.
  const float* samples = buffer.float_channel(0);
  size_t frames = buffer.frame_length();
  if (!samples || frames == 0) return;
  // A chunk is stamped with the arrival time of its first buffer.
  if (!start_ms_) start_ms_ = at_ms;

  float sum = 0.0f;
  size_t at = pcm_.size();
  pcm_.resize(at + frames * 2);  // grows geometrically: a chunk is a few hundred buffers
  char* out = pcm_.data() + at;
  for (size_t i = 0; i < frames; ++i) {
    const float x = samples[i];
    const float c = clamp_sample(x);
    // The int16 is viewed as unsigned so that its two bytes split low-first: -1.0 gives -32767,
    // which is 0x8001, written as bytes 01 80.
    const auto s = static_cast<uint16_t>(static_cast<int16_t>(c * 32767.0f));
    out[2 * i] = static_cast<char>(s & 0xFF);
    out[2 * i + 1] = static_cast<char>(s >> 8);
    sum += c * c;
  }
  // RMS of the clamped samples, so a buffer of all 0.5 gives 0.5; voice_ keeps the loudest buffer
  // seen in this chunk.
  float rms = std::sqrt(sum / static_cast<float>(frames));
  voice_ = std::max(voice_, rms);
  // Counts the frames of consecutive quiet buffers; any louder buffer resets the run to 0.
  quiet_run_ = rms < kQuietRms ? quiet_run_ + static_cast<int64_t>(frames) : 0;

  auto collected = static_cast<int64_t>(pcm_.size() / 2);
  if (collected >= options_.chunk_frames ||
      (collected >= options_.min_frames && quiet_run_ >= options_.pause_frames)) {
    flush();
  }
}

void CloudRecorder::flush() {
  // A chunk that never started, holds no samples, or whose loudest buffer stayed under kVoiceRms
  // is dropped without taking a sequence number.
  if (start_ms_ && !pcm_.empty() && voice_ >= kVoiceRms) {
    int64_t seq = options_.next_sequence ? options_.next_sequence() : 0;
    auto frames = static_cast<int64_t>(pcm_.size() / 2);
    int64_t start_ms = *start_ms_;
    // The duration is rounded up to whole milliseconds: 16001 frames give (16001000 + 15999) /
    // 16000 = 1001 ms.
    int64_t end_ms = start_ms + (frames * 1000 + 15999) / 16000;
    std::string base = options_.directory + "/" + std::to_string(seq);

    // A failed save sets stopping_, so take ignores all further buffers and cut and finish skip
    // their flush.
    auto fail = [&](const std::string& message) {
      stopping_ = true;
      if (options_.failed) options_.failed(SpeechFailure{kAudioSaveFailed, message});
    };
    if (auto written = write_file_atomically(base + ".wav", wav(pcm_)); !written) {
      fail(written.error());
    } else {
      nlohmann::json description = nlohmann::json::object();
      if (options_.annotate) {
        nlohmann::json extra = options_.annotate(start_ms);
        // Annotations are used only when they are an object; seq, speaker, startMs and endMs then
        // overwrite any keys of the same name.
        if (extra.is_object()) description = std::move(extra);
      }
      description["seq"] = seq;
      description["speaker"] = options_.speaker;
      description["startMs"] = start_ms;
      description["endMs"] = end_ms;
      std::string text = output::serialize_line(description);
      // An empty serialised line is taken as a failure, and no chunk JSON is written.
      if (text.empty()) {
        fail("could not serialise the description of chunk " + std::to_string(seq));
      } else {
        text.pop_back();  // the file has no line end
        if (auto json_written = write_file_atomically(base + ".json", text); !json_written) {
          fail(json_written.error());
        } else {
          // "type" is added only to the announced line, after the JSON file has already been saved
          // without it.
          description["type"] = "audio";
          output::emit(description);
        }
      }
    }
  }
  // The state is reset even when the chunk was dropped or its save failed, so the next buffer
  // starts a new chunk.
  pcm_.clear();
  start_ms_.reset();
  voice_ = 0.0f;
  quiet_run_ = 0;
}

void CloudRecorder::finish(std::function<void()> done) {
  queue_->async([self = shared_from_this(), done = std::move(done)] {
    // Flushes whatever has been collected, then sets stopping_ so buffers appended later are
    // dropped; done runs after all earlier queued buffers.
    if (!self->stopping_) self->flush();
    self->stopping_ = true;
    if (done) done();
  });
}

void CloudRecorder::cut(std::function<void()> done) {
  queue_->async([self = shared_from_this(), done = std::move(done)] {
    // Unlike finish, this leaves stopping_ alone, so recording goes on into a new chunk.
    if (!self->stopping_) self->flush();
    if (done) done();
  });
}

}  // namespace quillet::meeting_audio
