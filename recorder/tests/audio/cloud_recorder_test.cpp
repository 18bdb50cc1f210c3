/*
 * Tests CloudRecorder, which gathers appended mono 16 kHz buffers into chunks. Each voiced chunk
 * is written as a WAV file and a JSON description named by its sequence number, and an "audio"
 * line is emitted through output. The fixture supplies a temporary directory, a settable clock, a
 * counting sequence source and a sink that captures messages. drain() finishes a recorder so that
 * its files and lines can be checked. The cases cover sample conversion, the WAV header, chunk
 * ends by limit, minimum, pause and cut, write failures, annotations and directory creation.
 */
#include "MeetingAudio/cloud_recorder.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "MeetingAudio/output.h"

namespace quillet::meeting_audio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

AudioBufferPtr constant(size_t frames, float value) {
  auto buffer = std::make_shared<AudioBuffer>(AudioFormat::standard(16000, 1), frames);
  std::fill(buffer->float_channel(0), buffer->float_channel(0) + frames, value);
  return buffer;
}

AudioBufferPtr samples(std::initializer_list<float> values) {
  auto buffer = std::make_shared<AudioBuffer>(AudioFormat::standard(16000, 1), values.size());
  std::copy(values.begin(), values.end(), buffer->float_channel(0));
  return buffer;
}

class CloudRecorderTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, so `pattern` becomes the unique directory; chunks go one
  // level below it so that the directory test can remove and recreate them.
  void SetUp() override {
    char pattern[] = "/tmp/quillet-cloud-test.XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    root_ = pattern;
    dir_ = root_ + "/chunks";
    // The sink may be called from the recorder's own thread, so messages are stored under mutex_
    // and read back through messages().
    output::set_sink([this](const output::Message& m) {
      std::lock_guard lock(mutex_);
      messages_.push_back(m);
    });
  }
  void TearDown() override {
    // The sink is cleared before the directory goes, so later output does not reach a fixture that
    // is being torn down.
    output::set_sink(nullptr);
    fs::remove_all(root_);
  }

  // At 16 kHz the defaults are 15 s per chunk, a 5 s minimum and a 0.5 s pause. A failed create is
  // recorded by EXPECT_TRUE and yields nullptr.
  std::shared_ptr<CloudRecorder> make(int64_t chunk = 240000, int64_t min = 80000, int64_t pause = 8000) {
    CloudRecorder::Options options;
    options.directory = dir_;
    options.speaker = "me";
    options.clock = [this] { return clock_.load(); };
    // Each call hands out the next number and advances the counter, so next_seq_ shows how many
    // numbers the recorder took.
    options.next_sequence = [this] { return next_seq_++; };
    options.chunk_frames = chunk;
    options.min_frames = min;
    options.pause_frames = pause;
    options.failed = [this](const SpeechFailure& f) {
      std::lock_guard lock(mutex_);
      failures_.push_back(f);
    };
    auto made = CloudRecorder::create(std::move(options));
    EXPECT_TRUE(made) << made.error();
    return made ? *made : nullptr;
  }

  // Waits until everything appended so far has been handled.
  // Finishes the recorder and waits for its completion.
  static void drain(CloudRecorder& recorder, bool = true) {
    std::promise<void> done;
    // The completion may run on another thread; the promise blocks the test until it has.
    recorder.finish([&] { done.set_value(); });
    done.get_future().wait();
  }

  size_t failure_count() {
    std::lock_guard lock(mutex_);
    return failures_.size();
  }

  std::vector<json> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  std::string root_;
  std::string dir_;
  std::atomic<int64_t> clock_{1000};
  std::atomic<int64_t> next_seq_{0};
  std::mutex mutex_;
  std::vector<json> messages_;
  std::vector<SpeechFailure> failures_;
};

TEST(ChunkSampleTest, ConvertsLikeThePcmOfTheChunkFiles) {
  EXPECT_EQ(chunk_sample(NAN), 0);
  EXPECT_EQ(chunk_sample(INFINITY), 0);
  EXPECT_EQ(chunk_sample(-INFINITY), 0);
  // Expected values match value*32767 truncated toward zero and clamped to ±32767: 0.5 gives
  // 16383.5, stored as 16383. Non-finite input gives 0.
  EXPECT_EQ(chunk_sample(1.5f), 32767);
  EXPECT_EQ(chunk_sample(1.0f), 32767);
  EXPECT_EQ(chunk_sample(-1.0f), -32767);
  EXPECT_EQ(chunk_sample(-3.0f), -32767);
  EXPECT_EQ(chunk_sample(0.5f), 16383);
  EXPECT_EQ(chunk_sample(-0.5f), -16383);
}

TEST(ChunkWavTest, HeaderMatchesTheChunkFormat) {
  // The whole 48-byte result, a 44-byte header followed by the 4 data bytes, is compared byte for
  // byte.
  std::string wav = CloudRecorder::wav(std::string("\x01\x02\x03\x04", 4));
  const std::string expected("RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\x04\0\0\0\x01\x02\x03\x04",
                             48);
  EXPECT_EQ(wav, expected);
}

TEST_F(CloudRecorderTest, WritesAChunkWithVoiceAsWavJsonAndLine) {
  auto recorder = make();
  recorder->append(samples({0.5f, -1.0f, NAN, 2.0f}));
  clock_ = 99999;  // the start is the reading when the first buffer was handed over
  recorder->append(constant(12, 0.25f));
  drain(*recorder, true);

  // The samples start after the 44-byte header. 4 + 12 frames at 2 bytes each give 32 bytes.
  std::string pcm = read_file(dir_ + "/0.wav").substr(44);
  ASSERT_EQ(pcm.size(), 32u);
  auto sample_at = [&](size_t i) {
    // Rebuilds a little-endian signed 16-bit sample from two bytes.
    return static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) | (static_cast<uint8_t>(pcm[2 * i + 1]) << 8));
  };
  EXPECT_EQ(sample_at(0), 16383);
  EXPECT_EQ(sample_at(1), -32767);
  EXPECT_EQ(sample_at(2), 0);
  EXPECT_EQ(sample_at(3), 32767);
  // 0.25 * 32767 = 8191.75, truncated to 8191.
  EXPECT_EQ(sample_at(4), 8191);

  // 16 frames at 16 kHz last 1 ms, so endMs is 1001. startMs keeps the clock reading of the first
  // buffer, not 99999.
  json description = {{"seq", 0}, {"speaker", "me"}, {"startMs", 1000}, {"endMs", 1001}};
  EXPECT_EQ(json::parse(read_file(dir_ + "/0.json")), description);
  description["type"] = "audio";
  EXPECT_EQ(messages(), std::vector<json>{description});
  // The WAV file is readable and writable by its owner alone.
  EXPECT_EQ(fs::status(dir_ + "/0.wav").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CloudRecorderTest, ChunkWithoutVoiceWritesNothingAndTakesNoNumber) {
  auto recorder = make();
  // A constant buffer has an RMS equal to its value. 0.0029 lies below the 0.003 voice bound, so
  // the chunk is discarded.
  recorder->append(constant(16000, 0.0029f));
  drain(*recorder, true);
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_TRUE(messages().empty());
  // No sequence number is drawn for a chunk that is not written.
  EXPECT_EQ(next_seq_, 0);
}

TEST_F(CloudRecorderTest, EndMsRoundsTheDurationUp) {
  struct Case {
    size_t frames;
    int64_t duration_ms;
  };
  // Duration is frames / 16 rounded up: 17 frames give 1.0625 ms, which becomes 2; 240000 frames
  // give exactly 15000.
  for (Case c : {Case{1, 1}, Case{16, 1}, Case{17, 2}, Case{16000, 1000}, Case{240000, 15000}}) {
    // Limit and minimum are raised above every case so that only finish ends the chunk.
    auto recorder = make(1'000'000, 1'000'000);
    recorder->append(constant(c.frames, 0.5f));
    drain(*recorder, true);
    auto last = messages().back();
    EXPECT_EQ(last["endMs"].get<int64_t>() - last["startMs"].get<int64_t>(), c.duration_ms) << c.frames;
  }
}

TEST_F(CloudRecorderTest, ChunksEndAtTheLimitOrAtAPauseAfterTheMinimum) {
  // Limits scaled down: chunk 1000 frames, minimum 400, pause 100.
  auto recorder = make(1000, 400, 100);
  // Loud 200 + quiet 150 (a pause, but below the minimum) + loud 100 + quiet 60 + quiet 60:
  // the run reaches 120 quiet frames with 570 collected, so the chunk ends there.
  for (auto [frames, value] : std::vector<std::pair<size_t, float>>{
           {200, 0.5f}, {150, 0.0f}, {100, 0.5f}, {60, 0.0f}, {60, 0.0f}}) {
    recorder->append(constant(frames, value));
  }
  // A loud run past the limit ends the next chunk after the buffer that reaches it.
  recorder->append(constant(900, 0.5f));
  recorder->append(constant(200, 0.5f));
  recorder->append(constant(50, 0.5f));
  drain(*recorder, true);
  auto lines = messages();
  // Chunks of 570 and 1100 frames, then the trailing 50 frames written by finish.
  ASSERT_EQ(lines.size(), 3u);
  auto frames_of = [&](const json& line) { return (read_file(dir_ + "/" + std::to_string(line["seq"].get<int>()) + ".wav").size() - 44) / 2; };
  EXPECT_EQ(frames_of(lines[0]), 570u);
  // 900 + 200 crosses the 1000-frame limit. The buffer that crosses it is kept whole, so the chunk
  // holds 1100 frames.
  EXPECT_EQ(frames_of(lines[1]), 1100u);
  EXPECT_EQ(frames_of(lines[2]), 50u);
  // Every written chunk takes the next number in turn.
  EXPECT_EQ(lines[1]["seq"], 1);
}

// The chunk bounds the meeting uses (15 s limit, 5 s minimum, 0.5 s pause,
// quiet below 0.01, voice from 0.003), each met exactly and missed by a little.
TEST_F(CloudRecorderTest, ChunkBoundsAtTheirEdges) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, float>> buffers;  // frames, constant value
    std::vector<size_t> chunks;                     // frames of each chunk written
  };
  // With the defaults from make(): 72000 + 8000 reaches the 80000-frame minimum together with an
  // 8000-frame pause, so the chunk ends there. 71999 + 8000 falls one frame short, so everything
  // runs into one 80099-frame chunk. The single 0.004 buffer makes the otherwise silent 32160
  // frames a voiced chunk.
  const Case cases[] = {
      {"quiet but voiced", {{16000, 0.005f}}, {16000}},
      {"just above the voice bound", {{16000, 0.00302f}}, {16000}},
      {"just below the voice bound", {{16000, 0.00298f}}, {}},
      {"the loudest buffer decides", {{16000, 0.0f}, {160, 0.004f}, {16000, 0.0f}}, {32160}},
      {"pause reached with the minimum", {{72000, 0.5f}, {8000, 0.0f}, {100, 0.5f}}, {80000, 100}},
      {"one frame short of the minimum", {{71999, 0.5f}, {8000, 0.0f}, {100, 0.5f}}, {80099}},
      {"pause one frame short", {{80000, 0.5f}, {7999, 0.0f}, {100, 0.5f}}, {88099}},
      {"just below the quiet bound is quiet", {{80000, 0.5f}, {8000, 0.0098f}, {100, 0.5f}}, {88000, 100}},
      {"just above the quiet bound is not", {{80000, 0.5f}, {8000, 0.0102f}, {100, 0.5f}}, {88100}},
      {"limit reached exactly", {{240000, 0.5f}, {100, 0.5f}}, {240000, 100}},
      {"a buffer past the limit is never split", {{239999, 0.5f}, {2, 0.5f}, {100, 0.5f}}, {240001, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex_);
      messages_.clear();
    }
    fs::remove_all(dir_);
    next_seq_ = 0;
    auto recorder = make();
    for (auto [frames, value] : c.buffers) recorder->append(constant(frames, value));
    drain(*recorder, true);
    std::vector<size_t> written;
    for (const json& line : messages()) {
      written.push_back((read_file(dir_ + "/" + std::to_string(line["seq"].get<int>()) + ".wav").size() - 44) / 2);
    }
    EXPECT_EQ(written, c.chunks);
  }
}

TEST_F(CloudRecorderTest, OneLoudBufferResetsTheQuietRun) {
  // Minimum 100 and pause 100. The 10-frame buffer at 0.02 lies above the 0.01 quiet bound, so the
  // quiet run restarts at 0 and the final 90 quiet frames never reach 100.
  auto recorder = make(1000, 100, 100);
  recorder->append(constant(200, 0.5f));
  recorder->append(constant(90, 0.0f));
  recorder->append(constant(10, 0.02f));  // rms 0.02 is not quiet
  recorder->append(constant(90, 0.0f));   // run 90: no pause yet
  recorder->cut();
  drain(*recorder, true);
  auto lines = messages();
  ASSERT_EQ(lines.size(), 1u);
  // All 200 + 90 + 10 + 90 = 390 frames end up in the single chunk ended by cut().
  EXPECT_EQ(read_file(dir_ + "/0.wav").size() - 44, 390u * 2);
}

TEST_F(CloudRecorderTest, CutEndsTheChunkAndTheNextBufferStartsANewOne) {
  auto recorder = make();
  recorder->append(constant(100, 0.5f));
  recorder->cut();
  clock_ = 5000;
  recorder->append(constant(100, 0.5f));
  drain(*recorder, true);
  auto lines = messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["startMs"], 1000);
  // The second chunk's start is the clock reading at its first buffer after the cut.
  EXPECT_EQ(lines[1]["startMs"], 5000);
  EXPECT_EQ(lines[1]["seq"], 1);
}

TEST_F(CloudRecorderTest, FailedWavWriteStopsTheRecorderForGood) {
  auto recorder = make();
  fs::remove_all(dir_);  // the directory vanished under the recorder
  recorder->append(constant(100, 0.5f));
  recorder->cut();
  // Polls for up to 500 × 5 ms, 2.5 s, for the failure callback before the directory is recreated.
  for (int i = 0; i < 500 && failure_count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  fs::create_directories(dir_);
  // The recorder has stopped, so this chunk is neither written nor given a number, even though the
  // directory exists again.
  recorder->append(constant(100, 0.5f));
  recorder->cut();
  drain(*recorder, true);
  int calls = 0;
  recorder->finish([&] { ++calls; });
  drain(*recorder, true);
  EXPECT_EQ(calls, 1);  // a second finish still calls its completion
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].code, "audio_save_failed");
  EXPECT_NE(failures_[0].message.find("0.wav"), std::string::npos);
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(fs::is_empty(dir_));
  // Only the number drawn for the failed chunk was taken. The chunk after the failure drew none.
  EXPECT_EQ(next_seq_, 1);  // the number taken is not reused
}

TEST_F(CloudRecorderTest, FailedDescriptionWriteKeepsTheWavAndSendsNoLine) {
  auto recorder = make();
  // A non-empty directory stands where 0.json must be written, so only the description write
  // fails.
  fs::create_directories(dir_ + "/0.json/blocker");  // a directory where the file must go
  recorder->append(constant(100, 0.5f));
  drain(*recorder, true);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].code, "audio_save_failed");
  EXPECT_TRUE(fs::exists(dir_ + "/0.wav"));
  EXPECT_TRUE(messages().empty());
  // No dot-prefixed entry may remain after the failed description write.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().filename().string().front(), '.') << "temporary file left behind";
  }
}

TEST_F(CloudRecorderTest, AnnotationAddsKeysButNeverReplacesTheWritersOwn) {
  CloudRecorder::Options options;
  options.directory = dir_;
  options.speaker = "me";
  options.clock = [] { return 42; };
  options.next_sequence = [] { return 7; };
  // The annotation's "seq" and "startMs" are ignored in favour of the recorder's own values. Only
  // "echoFree" is added.
  options.annotate = [](int64_t start) { return json{{"echoFree", true}, {"seq", 99}, {"startMs", start + 1}}; };
  auto recorder = *CloudRecorder::create(std::move(options));
  recorder->append(constant(16, 0.5f));
  drain(*recorder, true);
  EXPECT_EQ(json::parse(read_file(dir_ + "/7.json")),
            (json{{"seq", 7}, {"speaker", "me"}, {"startMs", 42}, {"endMs", 43}, {"echoFree", true}}));
}

TEST(AudioDirectoryTest, CreatesOnlyTheLastComponentWithOwnerOnlyAccess) {
  char pattern[] = "/tmp/quillet-dir-test.XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  std::string root = pattern;
  auto at = [](std::string dir) {
    CloudRecorder::Options options;
    options.directory = std::move(dir);
    options.speaker = "me";
    return options;
  };
  ASSERT_TRUE(CloudRecorder::create(at(root + "/audio")));
  // The created directory has mode owner_all, with no group or other access.
  EXPECT_EQ(fs::status(root + "/audio").permissions(), fs::perms::owner_all);
  EXPECT_TRUE(CloudRecorder::create(at(root + "/audio")));  // existing is fine
  // The parent "a" is missing. Creation fails and makes nothing, as the next check confirms.
  auto nested = CloudRecorder::create(at(root + "/a/b"));
  EXPECT_FALSE(nested);
  EXPECT_FALSE(fs::exists(root + "/a"));
  // A 4-character path with an embedded NUL is refused.
  auto nul = CloudRecorder::create(at(root + std::string("/x\0y", 4)));
  EXPECT_FALSE(nul);
  fs::remove_all(root);
}

}  // namespace
}  // namespace quillet::meeting_audio
