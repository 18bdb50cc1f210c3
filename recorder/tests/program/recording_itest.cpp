// Cloud-mode recordings of the real program against a private PulseAudio server.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <fstream>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "support/daemons.h"
#include "support/hostile_calendar.h"
#include "support/recorder_process.h"

namespace quillet::recorder::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the whole file as raw bytes into one string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes starting at offset as a little-endian unsigned value. The loop starts at the
// highest byte and shifts it up, so the bytes 10 00 00 00 give 16. The caller must keep offset + 3
// inside the string.
uint32_t u32_at(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return v;
}

// Each test gets its own PulseAudio server and scratch directory. env_ is the environment handed
// to the recorder process; it is seeded from the server and may be edited by a test before the
// process is launched.
class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.ready()) << "the private PulseAudio server did not start";
    env_ = pulse_.env();
    // Points the system bus at a path that does not exist, so the recorder reaches no bus of the
    // host. The sleep tests overwrite this entry with a private bus.
    env_["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/quillet-test/bus";
  }

  // Not created here: the first test checks that the recorder itself creates it on start,
  // owner-only.
  std::string audio_dir() const { return work_.path() + "/audio"; }

  // Builds a complete start command. Tests that need missing or odd fields build their own JSON
  // instead.
  json start_line(const std::string& mode, bool system, const std::string& dir) const {
    return {{"cmd", "start"}, {"mode", mode}, {"system", system}, {"language", "en_GB"}, {"audioDirectory", dir}};
  }

  PulseDaemon pulse_;
  TempDir work_;
  std::map<std::string, std::string> env_;
};

// The 16-bit samples of a chunk's WAV file.
std::vector<int16_t> wav_samples(const std::string& path) {
  std::string bytes = read_file(path);
  std::vector<int16_t> samples;
  // Skips the 44-byte header and joins each pair of bytes, low byte first, into a signed sample.
  // An odd trailing byte is dropped, and a file no longer than the header yields no samples.
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<int16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return samples;
}

// Sum of squared samples, which is zero for an empty chunk. Only ratios of these sums are
// compared, so no normalisation is needed.
double energy(const std::vector<int16_t>& samples) {
  double sum = 0;
  for (int16_t x : samples) sum += static_cast<double>(x) * x;
  return sum;
}

// Full happy path in one session: a start, a refused second start, speech fed into the microphone
// sink, and a stop. The level lines and every written chunk are then checked against each other.
TEST_F(RecordingTest, CloudRecordingWritesLevelsChunksAndStops) {
  std::string speech = make_speech_fixture(work_.path());
  ASSERT_TRUE(fs::exists(speech));
  RecorderProcess recorder(env_);
  recorder.send(start_line("cloud", false, audio_dir()).dump());

  auto started = recorder.next_message();
  ASSERT_TRUE(started) << recorder.stderr_text();
  EXPECT_EQ(*started, (json{{"type", "started"}, {"engine", "cloud"}, {"locale", "en_GB"}, {"system", false},
                            {"micGate", "off"}}));
  struct stat st {};
  ASSERT_EQ(stat(audio_dir().c_str(), &st), 0);
  // Only the permission bits are compared: rwx for the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second start while recording changes nothing.
  recorder.send(start_line("cloud", false, audio_dir()).dump());
  // The refusal carries an empty message string.
  EXPECT_EQ(recorder.next_message(), (json{{"type", "error"}, {"code", "busy"}, {"message", ""}}));

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The count of level lines received so far splits the silent stretch from the speech; levels()
  // is indexed with it below.
  size_t levels_before_speech = recorder.levels().size();
  ASSERT_EQ(pulse_.play(speech), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  recorder.send(R"({"cmd":"stop"})");

  std::vector<json> audio;
  std::optional<json> message;
  // Any number of audio lines may come before the one stopped line. Any other line fails the
  // expectation and also ends the loop.
  while ((message = recorder.next_message())) {
    if ((*message)["type"] == "audio") {
      // Both files are on disk before the line is written.
      std::string base = audio_dir() + "/" + std::to_string((*message)["seq"].get<int64_t>());
      EXPECT_TRUE(fs::exists(base + ".wav"));
      EXPECT_TRUE(fs::exists(base + ".json"));
      audio.push_back(*message);
      continue;
    }
    EXPECT_EQ(*message, (json{{"type", "stopped"}}));
    break;
  }
  // Nothing may follow stopped on standard output.
  EXPECT_TRUE(recorder.read_rest().empty());
  EXPECT_EQ(recorder.wait_exit(), 0);

  // Levels: quiet before the speech, loud while it played, and every 100 ms or so.
  const auto& levels = recorder.levels();
  ASSERT_GT(levels.size(), 20u);
  double quiet_max = 0;
  // With system false, every line after the speech starts must carry a "them" of exactly zero.
  for (size_t i = 0; i < levels_before_speech; ++i) quiet_max = std::max(quiet_max, levels[i]["me"].get<double>());
  double speech_max = 0;
  for (size_t i = levels_before_speech; i < levels.size(); ++i) {
    speech_max = std::max(speech_max, levels[i]["me"].get<double>());
    EXPECT_EQ(levels[i]["them"], 0.0);
  }
  EXPECT_LT(quiet_max, 0.05);
  EXPECT_GT(speech_max, 0.5);

  ASSERT_GE(audio.size(), 1u);
  for (const auto& line : audio) {
    int64_t seq = line["seq"];
    std::string base = audio_dir() + "/" + std::to_string(seq);
    json description = json::parse(read_file(base + ".json"));
    // The sidecar must be written compact, with no space or newline anywhere.
    EXPECT_EQ(read_file(base + ".json").find_first_of(" \n"), std::string::npos);
    json expected_line = description;
    expected_line["type"] = "audio";
    // The audio line on standard output is the sidecar's content with only a type field added.
    EXPECT_EQ(line, expected_line);
    std::set<std::string> keys;
    for (const auto& [key, value] : description.items()) keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"seq", "speaker", "startMs", "endMs"}));
    EXPECT_EQ(description["speaker"], "me");

    std::string wav = read_file(base + ".wav");
    ASSERT_GE(wav.size(), 44u);
    // Everything after the 44-byte header counts as sample data.
    uint32_t data_bytes = static_cast<uint32_t>(wav.size() - 44);
    std::string header = wav.substr(0, 44);
    std::string expected_header("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0",
                                44);
    // Patches the two length fields little-endian: bytes 4 to 7 get data_bytes + 36 and bytes 40
    // to 43 get data_bytes. With 32000 data bytes these are 32036 and 32000.
    for (int i = 0; i < 4; ++i) {
      expected_header[4 + i] = static_cast<char>(((data_bytes + 36) >> (8 * i)) & 0xFF);
      expected_header[40 + i] = static_cast<char>((data_bytes >> (8 * i)) & 0xFF);
    }
    EXPECT_EQ(header, expected_header);
    EXPECT_EQ(u32_at(wav, 40), data_bytes);
    // Two bytes per frame, so frames is the count of 16-bit samples.
    int64_t frames = data_bytes / 2;
    // The end time rounds up to a whole millisecond at 16000 frames per second. For example, 24
    // frames give (24000 + 15999) / 16000 = 2 ms, and 16000 frames give exactly 1000 ms.
    EXPECT_EQ(description["endMs"].get<int64_t>(),
              description["startMs"].get<int64_t>() + (frames * 1000 + 15999) / 16000);
  }
  // The speech lasts a few seconds: its chunk holds seconds of audio, not a sliver.
  EXPECT_GT(audio.back()["endMs"].get<int64_t>() - audio.front()["startMs"].get<int64_t>(), 2000);
}

// Speech goes to the default sink, which stands for the far end, while a loopback carries the same
// sound into the microphone. The microphone's chunks must then hold far less energy than the
// "them" chunks.
TEST_F(RecordingTest, SystemAudioIsRecordedAsThemAndCancelledFromTheMicrophone) {
  std::string speech = make_speech_fixture(work_.path());
  ASSERT_TRUE(fs::exists(speech));
  // The microphone hears the speakers, as it would in a room.
  pulse_.couple_speakers_to_microphone();
  RecorderProcess recorder(env_);
  recorder.send(start_line("cloud", true, audio_dir()).dump());
  auto started = recorder.wait_for_type("started");
  ASSERT_TRUE(started) << recorder.stderr_text();
  EXPECT_EQ(*started, (json{{"type", "started"}, {"engine", "cloud"}, {"locale", "en_GB"}, {"system", true},
                            {"micGate", "off"}}));
  // Time for the canceller to settle on the room, then the far end talks.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  size_t levels_before = recorder.levels().size();
  // Three back-to-back plays give the far end several seconds of talk; play_aloud blocks until
  // each play ends.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(pulse_.play_aloud(speech), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  recorder.send(R"({"cmd":"stop"})");
  std::vector<json> chunks;
  std::optional<json> message;
  while ((message = recorder.next_message())) {
    if ((*message)["type"] == "stopped") break;
    if ((*message)["type"] == "audio") chunks.push_back(*message);
  }
  EXPECT_EQ(recorder.wait_exit(), 0);

  // Only level lines after the settling wait count.
  double them_level = 0;
  for (size_t i = levels_before; i < recorder.levels().size(); ++i) {
    them_level = std::max(them_level, recorder.levels()[i]["them"].get<double>());
  }
  EXPECT_GT(them_level, 0.3);
  double me_energy = 0;
  double them_energy = 0;
  for (const auto& chunk : chunks) {
    // Each chunk's energy is added to the sum for its speaker field.
    double e = energy(wav_samples(audio_dir() + "/" + std::to_string(chunk["seq"].get<int64_t>()) + ".wav"));
    (chunk["speaker"] == "them" ? them_energy : me_energy) += e;
  }
  ASSERT_GT(them_energy, 0) << "no chunk of \"them\" was written";
  // Uncancelled, the microphone's chunks hold as much of the far end as "them" (about
  // 0 dB); cancelled, about 13 dB less on a quiet machine, and at least 6 dB less
  // when the capture threads are starved on a loaded one.
  EXPECT_LT(me_energy, them_energy / 4) << recorder.stderr_text();
  // Adding 1 keeps the logarithm finite when the microphone chunks are silent or absent.
  std::fprintf(stderr, "me/them energy: %.1f dB\n", 10 * std::log10((me_energy + 1) / them_energy));
}

// Closing standard input right after a start acts like a stop: the start is still answered, and
// then stopped follows.
TEST_F(RecordingTest, EndOfInputRightAfterStartStartsThenStops) {
  RecorderProcess recorder(env_);
  recorder.send(start_line("cloud", false, audio_dir()).dump());
  recorder.close_stdin();
  auto started = recorder.next_message();
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["type"], "started");
  EXPECT_EQ(recorder.next_message(), (json{{"type", "stopped"}}));
  EXPECT_EQ(recorder.wait_exit(), 0);
  // Silence only: no chunk holds voice, so no file is written.
  EXPECT_TRUE(fs::is_empty(audio_dir()));
}

// Checks a user pause in both directions: the paused replies, silent levels and no chunk while
// paused, and speech after the pause ends reaching both the levels and a chunk.
TEST_F(RecordingTest, PauseSilencesAndReportsTheUsersChoice) {
  std::string speech = make_speech_fixture(work_.path());
  RecorderProcess recorder(env_);
  recorder.send(start_line("cloud", false, audio_dir()).dump());
  ASSERT_TRUE(recorder.wait_for_type("started"));
  recorder.send(R"({"cmd":"pause"})");
  EXPECT_EQ(recorder.next_message(), (json{{"type", "paused"}, {"paused", true}, {"reason", "user"}}));
  // Level lines between this count and the count at the resume cover only the paused stretch.
  size_t paused_from = recorder.levels().size();
  // Speech while paused reaches neither the levels nor a chunk.
  ASSERT_EQ(pulse_.play(speech), 0);
  recorder.send(R"({"cmd":"pause","paused":false})");
  EXPECT_EQ(recorder.next_message(), (json{{"type", "paused"}, {"paused", false}, {"reason", "user"}}));
  size_t paused_to = recorder.levels().size();
  // play waits for paplay to exit, so the paused stretch lasts at least the speech's length. More
  // than ten level lines there show that levels keep flowing during a pause.
  ASSERT_GT(paused_to - paused_from, 10u);
  for (size_t i = paused_from; i < paused_to; ++i) EXPECT_LT(recorder.levels()[i]["me"].get<double>(), 0.05) << i;
  EXPECT_TRUE(fs::is_empty(audio_dir()));

  // The same speech once the pause ends is heard and written.
  ASSERT_EQ(pulse_.play(speech), 0);
  // With standard input closed the recorder finishes, so the chunk holding the resumed speech is
  // written and announced before stopped.
  recorder.close_stdin();
  auto audio = recorder.next_message();
  ASSERT_TRUE(audio);
  EXPECT_EQ((*audio)["type"], "audio");
  EXPECT_EQ(recorder.wait_for_type("stopped"), (json{{"type", "stopped"}}));
  EXPECT_EQ(recorder.wait_exit(), 0);
  double heard = 0;
  for (size_t i = paused_to; i < recorder.levels().size(); ++i) {
    heard = std::max(heard, recorder.levels()[i]["me"].get<double>());
  }
  EXPECT_GT(heard, 0.5);
}

// Questions that block the worker pool (five "permissions" against a stalled
// audio server, each waiting out its connection time) never hold up the level lines.
TEST_F(RecordingTest, LevelLinesKeepTheirPaceWhileQuestionsWait) {
  RecorderProcess recorder(env_);
  recorder.send(start_line("cloud", false, audio_dir()).dump());
  ASSERT_TRUE(recorder.wait_for_type("started"));
  // SIGSTOP freezes the audio server, so each permissions question waits on a connection that does
  // not answer.
  pulse_.stall();
  for (int i = 0; i < 5; ++i) recorder.send(R"({"cmd":"permissions"})");
  using Clock = std::chrono::steady_clock;
  // Watches for 2.5 s, reading with a 100 ms timeout so the deadline is checked at least that
  // often.
  auto until = Clock::now() + std::chrono::milliseconds(2500);
  std::vector<Clock::time_point> level_times;
  while (Clock::now() < until) {
    auto line = recorder.next_line(std::chrono::milliseconds(100));
    if (line && json::parse(*line)["type"] == "level") level_times.push_back(Clock::now());
  }
  // Resumed before any assertion, so the server runs again even if one fails, and the five queued
  // questions can be answered.
  pulse_.resume();
  ASSERT_GE(level_times.size(), 2u);
  Clock::duration longest{};
  for (size_t i = 1; i < level_times.size(); ++i) longest = std::max(longest, level_times[i] - level_times[i - 1]);
  // No gap between consecutive level lines may reach 700 ms.
  EXPECT_LT(longest, std::chrono::milliseconds(700));
  EXPECT_GE(level_times.size(), 12u);  // about 25 in 2.5 s
  for (int i = 0; i < 5; ++i) {
    auto answer = recorder.wait_for_type("permissions");
    ASSERT_TRUE(answer) << i;
  }
  recorder.close_stdin();
  EXPECT_TRUE(recorder.wait_for_type("stopped"));
  EXPECT_EQ(recorder.wait_exit(), 0);
}

// Hostile calendars (an endless series with 200 guests, two billion seconds from
// 1971) asked for four times before a start: the recording starts at once and its
// levels keep coming before, between and after the answers, which all come.
TEST_F(RecordingTest, HostileCalendarsNeverHoldUpARecording) {
  const std::string folder = work_.path() + "/calendars";
  fs::create_directories(folder);
  write_hostile_calendar(folder + "/hostile.ics");
  // The calendar reader is pointed at the folder holding the hostile file.
  env_["QUILLET_CALENDAR_DIR"] = folder;
  env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/quillet-test/session";
  RecorderProcess recorder(env_);
  // The four calendar questions are sent ahead of the start, and the start must still be answered
  // without waiting for them.
  for (int i = 0; i < 4; ++i) recorder.send(R"({"cmd":"calendars","selected":["hostile"]})");
  recorder.send(start_line("cloud", false, audio_dir()).dump());

  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::seconds(20);
  bool started = false;
  size_t levels = 0;
  std::vector<size_t> levels_at_answer;  // the level lines seen when each answer came
  // The wait ends once four answers have come and at least one level line followed the last;
  // otherwise it ends after 20 s.
  auto done = [&] { return levels_at_answer.size() == 4 && levels > levels_at_answer.back(); };
  while (Clock::now() < until && !done()) {
    auto line = recorder.next_line(std::chrono::milliseconds(100));
    if (!line) continue;
    json message = json::parse(*line);
    if (message["type"] == "started") started = true;
    if (message["type"] == "level") ++levels;
    if (message["type"] == "calendars") {
      levels_at_answer.push_back(levels);
      // No answer may list more than 200 events, even though the series never ends.
      EXPECT_LE(message["events"].size(), 200u);
    }
  }
  EXPECT_TRUE(started);
  ASSERT_EQ(levels_at_answer.size(), 4u);
  // Each answer takes a while to work out; the levels never wait for one.
  EXPECT_GT(levels_at_answer[0], 0u);
  // Strictly rising counts mean at least one level line arrived between every pair of answers.
  for (size_t i = 1; i < levels_at_answer.size(); ++i) EXPECT_GT(levels_at_answer[i], levels_at_answer[i - 1]) << i;
  EXPECT_GT(levels, levels_at_answer.back());
  recorder.close_stdin();
  EXPECT_TRUE(recorder.wait_for_type("stopped"));
  EXPECT_EQ(recorder.wait_exit(), 0);
}

// Tries each bad audio directory in one process. Every start must fail, create nothing, and leave
// the recorder able to take a later good start.
TEST_F(RecordingTest, UnusableAudioDirectoriesFailTheStartAndLeaveTheMeetingIdle) {
  fs::create_directories(work_.path() + "/real");
  fs::create_symlink(work_.path() + "/real", work_.path() + "/link");
  std::ofstream(work_.path() + "/file") << "x";
  // The cases are a missing key, an empty string, a relative path, dot-dot and dot parts, a
  // doubled slash, a trailing slash, a symlink, a regular file and a directory whose parent is
  // missing.
  const std::vector<std::optional<std::string>> directories = {
      std::nullopt,
      "",
      "relative/audio",
      work_.path() + "/../escape",
      work_.path() + "/./audio",
      work_.path() + "//audio",
      work_.path() + "/audio/",
      work_.path() + "/link",
      work_.path() + "/file",
      work_.path() + "/missing/parent",
  };
  RecorderProcess recorder(env_);
  for (const auto& dir : directories) {
    // This command has no language field, unlike the one start_line builds.
    json start = {{"cmd", "start"}, {"mode", "cloud"}, {"system", false}};
    if (dir) start["audioDirectory"] = *dir;
    recorder.send(start.dump());
    auto answer = recorder.next_message();
    ASSERT_TRUE(answer);
    SCOPED_TRACE(dir.value_or("(none)"));
    EXPECT_EQ((*answer)["type"], "error");
    EXPECT_EQ((*answer)["code"], "recognizer_failed");
    // Only the missing and empty cases have a fixed message; the others are checked by code alone.
    if (!dir || dir->empty()) {
      EXPECT_EQ((*answer)["message"], "tap(\"missing audio directory\")");
    }
  }
  // A failed start must neither create the missing parent nor write through the symlink into its
  // target.
  EXPECT_FALSE(fs::exists(work_.path() + "/missing"));
  EXPECT_TRUE(fs::is_empty(work_.path() + "/real"));
  // Still idle: a good start is taken.
  recorder.send(start_line("cloud", false, audio_dir()).dump());
  EXPECT_EQ((*recorder.next_message())["type"], "started");
  recorder.close_stdin();
  EXPECT_EQ(recorder.next_message(), (json{{"type", "stopped"}}));
  EXPECT_EQ(recorder.wait_exit(), 0);
}

TEST_F(RecordingTest, LocalStartForALanguageWithoutRecogniserIsUnavailable) {
  RecorderProcess recorder(env_);
  // The unknown language must come back as the error's message.
  recorder.send(R"({"cmd":"start","mode":"local","system":false,"language":"zz_ZZ"})");
  EXPECT_EQ(recorder.next_message(),
            (json{{"type", "error"}, {"code", "language_unavailable"}, {"message", "zz_ZZ"}}));
  recorder.close_stdin();
  EXPECT_EQ(recorder.wait_exit(), 0);
}

TEST_F(RecordingTest, PermissionsGrantTheMicrophoneWhenTheServerAnswers) {
  RecorderProcess recorder(env_);
  recorder.send(R"({"cmd":"permissions"})");
  auto message = recorder.next_message();
  ASSERT_TRUE(message);
  EXPECT_EQ((*message)["mic"], "granted");
  EXPECT_EQ((*message)["system"], "unknown");  // the default sink has a monitor
  recorder.close_stdin();
  EXPECT_EQ(recorder.wait_exit(), 0);
}

TEST_F(RecordingTest, LosingTheMicrophoneIsReportedAndItsReturnToo) {
  RecorderProcess recorder(env_);
  recorder.send(start_line("cloud", false, audio_dir()).dump());
  ASSERT_TRUE(recorder.wait_for_type("started"));
  // Unloading the remap module removes the default microphone while recording. Loading it again
  // restores a source with the same name and master.
  pulse_.unload_microphone();
  auto lost = recorder.next_message(std::chrono::seconds(10));
  EXPECT_EQ(lost, (json{{"type", "warning"}, {"code", "mic_lost"}}));
  pulse_.load_microphone();
  auto back = recorder.next_message(std::chrono::seconds(10));
  EXPECT_EQ(back, (json{{"type", "warning"}, {"code", "mic_back"}}));
  recorder.close_stdin();
  EXPECT_EQ(recorder.next_message(), (json{{"type", "stopped"}}));
  EXPECT_EQ(recorder.wait_exit(), 0);
  EXPECT_NE(recorder.stderr_text().find("microphone lost, still trying"), std::string::npos);
}

TEST_F(RecordingTest, AChunkThatCannotBeSavedEndsTheRecordingWithItsError) {
  std::string speech = make_speech_fixture(work_.path());
  RecorderProcess recorder(env_);
  recorder.send(start_line("cloud", false, audio_dir()).dump());
  ASSERT_TRUE(recorder.wait_for_type("started"));
  // The directory vanishes after the start, so the first chunk cannot be written.
  fs::remove_all(audio_dir());
  ASSERT_EQ(pulse_.play(speech), 0);
  recorder.send(R"({"cmd":"stop"})");
  auto failure = recorder.next_message();
  ASSERT_TRUE(failure);
  EXPECT_EQ((*failure)["type"], "error");
  EXPECT_EQ((*failure)["code"], "audio_save_failed");
  EXPECT_EQ(recorder.next_message(), (json{{"type", "stopped"}}));
  EXPECT_EQ(recorder.wait_exit(), 0);
}

// A private system bus carries two peers: one owns the logind name and one owns no name. Only the
// first's PrepareForSleep signals may pause and resume the recording, and the delay lock must last
// until the chunk in progress is written.
TEST_F(RecordingTest, SleepAndWakeComeOnlyFromLogindAndTheSleepWaitsForTheChunkCut) {
  SystemBus bus;
  ASSERT_TRUE(bus.ready());
  env_["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
  BusPeer logind(bus.address(), "org.freedesktop.login1");
  // No name is requested, so this peer's signals come from a sender that does not own the logind
  // name.
  BusPeer impostor(bus.address());
  ASSERT_TRUE(logind.ready());
  ASSERT_TRUE(impostor.ready());
  ASSERT_TRUE(logind.serve_inhibit());

  std::string speech = make_speech_fixture(work_.path());
  RecorderProcess recorder(env_);
  recorder.send(start_line("cloud", false, audio_dir()).dump());
  ASSERT_TRUE(recorder.wait_for_type("started"));
  // While recording, a delay lock keeps the machine from sleeping before the recorder is ready.
  ASSERT_TRUE(logind.wait_for_lock(true, 5s)) << recorder.stderr_text();
  auto calls = logind.inhibit_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].what, "sleep");
  EXPECT_EQ(calls[0].who, "quillet-recorder");
  EXPECT_FALSE(calls[0].why.empty());
  EXPECT_EQ(calls[0].mode, "delay");
  ASSERT_EQ(pulse_.play(speech), 0);

  // The impostor signals first, and the clock starts after it, so the measured delay covers only
  // the real signal.
  ASSERT_TRUE(impostor.emit_prepare_for_sleep(true));
  auto signalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(logind.emit_prepare_for_sleep(true));
  // The lock goes once the chunk under way is written, and not before.
  ASSERT_TRUE(logind.wait_for_lock(false, 10s));
  auto released = std::chrono::steady_clock::now();
  auto cut_ms = std::chrono::duration_cast<std::chrono::milliseconds>(released - signalled).count();
  std::cout << "sleep signal to chunk cut and lock release: " << cut_ms << " ms\n";
  RecordProperty("sleep_to_cut_ms", static_cast<int>(cut_ms));
  // The chunk in progress at sleep is the first one, numbered 0.
  EXPECT_TRUE(fs::exists(audio_dir() + "/0.wav"));
  std::vector<json> at_sleep;
  for (int i = 0; i < 2; ++i) {
    auto message = recorder.next_message();
    ASSERT_TRUE(message);
    at_sleep.push_back(*message);
  }
  // The audio and paused lines may arrive in either order, so they are sorted by type before
  // checking.
  std::sort(at_sleep.begin(), at_sleep.end(), [](const json& a, const json& b) { return a["type"] < b["type"]; });
  EXPECT_EQ(at_sleep[0]["type"], "audio");
  EXPECT_EQ(at_sleep[1], (json{{"type", "paused"}, {"paused", true}, {"reason", "sleep"}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(impostor.emit_prepare_for_sleep(false));
  ASSERT_TRUE(logind.emit_prepare_for_sleep(false));
  auto wake = recorder.next_message();
  ASSERT_TRUE(wake);
  EXPECT_EQ((*wake)["type"], "paused");
  EXPECT_EQ((*wake)["paused"], false);
  EXPECT_EQ((*wake)["reason"], "wake");
  // About 300 ms pass between the sleep and wake signals, so the reported time must be at least
  // 250 ms and well under 10 s.
  EXPECT_GE((*wake)["sleptMs"].get<int64_t>(), 250);
  EXPECT_LT((*wake)["sleptMs"].get<int64_t>(), 10000);
  // Awake and still recording: the lock is taken again.
  EXPECT_TRUE(logind.wait_for_lock(true, 5s));
  // Waking takes a new lock through a second Inhibit call.
  EXPECT_EQ(logind.inhibit_calls().size(), 2u);

  // The impostor alone changes nothing.
  ASSERT_TRUE(impostor.emit_prepare_for_sleep(true));
  // The error reply to the unknown command is awaited before the lock is checked, giving the
  // recorder time to receive the impostor's signal.
  recorder.send(R"({"cmd":"bogus"})");
  EXPECT_EQ((*recorder.next_message())["message"], "bogus");
  EXPECT_TRUE(logind.lock_held());
  recorder.close_stdin();
  EXPECT_EQ(recorder.next_message(), (json{{"type", "stopped"}}));
  EXPECT_EQ(recorder.wait_exit(), 0);
  // Stopping releases the lock.
  EXPECT_FALSE(logind.lock_held());
}

// A system bus missing at start, or gone later, is said once per outage and
// tried again until it is back; then sleep and wake are followed again.
TEST_F(RecordingTest, TheSleepWatchReconnectsToTheSystemBus) {
  // Nothing listens on this socket at first, so the recorder starts with no system bus.
  TempDir place;
  const std::string socket = place.path() + "/system_bus_socket";
  env_["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + socket;
  RecorderProcess recorder(env_);
  recorder.send(start_line("cloud", false, audio_dir()).dump());
  ASSERT_TRUE(recorder.wait_for_type("started"));
  std::string err;  // stderr_text() hands out what came since it was last asked
  // Counts the occurrences of text in all stderr gathered so far, appending the newest part first.
  auto count = [&](const std::string& text) {
    err += recorder.stderr_text();
    size_t n = 0;
    for (size_t at = 0; (at = err.find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  };
  // Each outage runs the same way: no bus for 1.5 s, then a bus at the same socket that serves one
  // sleep and wake. That bus is destroyed at the end of the iteration.
  for (int outage = 1; outage <= 2; ++outage) {
    SCOPED_TRACE(outage);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a few attempts fail meanwhile
    SystemBus bus(socket);
    ASSERT_TRUE(bus.ready());
    BusPeer logind(bus.address(), "org.freedesktop.login1");
    ASSERT_TRUE(logind.ready());
    ASSERT_TRUE(logind.serve_inhibit());
    // Allows up to 20 s for the recorder's retries to reach the new bus and take the lock.
    ASSERT_TRUE(logind.wait_for_lock(true, 20s));
    ASSERT_TRUE(logind.emit_prepare_for_sleep(true));
    EXPECT_EQ(recorder.next_message(), (json{{"type", "paused"}, {"paused", true}, {"reason", "sleep"}}));
    ASSERT_TRUE(logind.emit_prepare_for_sleep(false));
    auto wake = recorder.next_message();
    ASSERT_TRUE(wake);
    EXPECT_EQ((*wake)["reason"], "wake");
    // There is one loss line and one recovery line per outage, so both counts equal the outage
    // number.
    EXPECT_EQ(count("sleep and wake not followed"), static_cast<size_t>(outage));
    EXPECT_EQ(count("sleep and wake followed again"), static_cast<size_t>(outage));
  }  // the bus goes away here
  recorder.close_stdin();
  EXPECT_EQ(recorder.wait_for_type("stopped"), (json{{"type", "stopped"}}));
  EXPECT_EQ(recorder.wait_exit(), 0);
}

}  // namespace
}  // namespace quillet::recorder::testing
