/*
 * Integration tests against the installed US English model and against ModelFixture copies of it.
 * They cover how installed_speech_models finds model folders under a root and reports missing
 * files, and how SpeechAvailability::check reports a model that is complete, incomplete, damaged
 * or slow to load. A failed check returns an error holding a code and a message; these tests
 * expect "language_unavailable" for missing files and "recognizer_failed" for damaged files or a
 * timeout.
 */
#include "MeetingAudio/speech_availability.h"
#include "MeetingAudio/speech_model.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include "support/model_fixture.h"

namespace quillet::meeting_audio {
namespace {

namespace fs = std::filesystem;
using testing::ModelFixture;

TEST(SpeechModels, TheInstalledUsEnglishModelIsFoundComplete) {
  auto model = testing::installed_us_english();
  EXPECT_TRUE(model.complete());
  EXPECT_EQ(model.dictionary.extension(), ".dict");
}

// Of the four entries added, only "de-de" holds a subfolder of its own name, as the fixture's
// "en-us" does, and the assertions expect just it and the fixture's model, listed in locale order
// with the region upper-cased.
TEST(SpeechModels, OnlyLocaleFoldersAreModelsAndIncompleteOnesSayWhatIsMissing) {
  ModelFixture fixture;
  fs::create_directories(fixture.root() / "not-a-locale");
  fs::create_directories(fixture.root() / "xx-yy");
  fs::create_directories(fixture.root() / "de-de" / "de-de");
  std::ofstream(fixture.root() / "stray-file.txt") << "x";

  auto models = installed_speech_models(fixture.root());
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].locale, "de-DE");
  EXPECT_FALSE(models[0].complete());
  EXPECT_EQ(models[0].missing_files().size(), 7u);  // five acoustic files, lm, dictionary
  EXPECT_EQ(models[1].locale, "en-US");
  EXPECT_TRUE(models[1].complete());

  // A root that does not exist yields an empty list rather than an error.
  EXPECT_TRUE(installed_speech_models(fixture.root() / "nowhere").empty());
}

TEST(SpeechAvailability, AWorkingModelPasses) {
  ModelFixture fixture;
  auto checked = SpeechAvailability::check(fixture.model());
  EXPECT_TRUE(checked.has_value()) << checked.error().message;
}

TEST(SpeechAvailability, MissingModelFilesMakeTheLanguageUnavailable) {
  ModelFixture fixture;
  fixture.remove("means");
  auto checked = SpeechAvailability::check(fixture.model());
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code, "language_unavailable");
  // The message must name the missing file.
  EXPECT_NE(checked.error().message.find("means"), std::string::npos) << checked.error().message;
}

// Each file is tried on a fresh fixture, so only one file is damaged at a time. Reaching the
// assertions at all shows the damaged model failed the check without ending the test process.
TEST(SpeechAvailability, ADamagedModelFailsTheCheckWithoutEndingThisProcess) {
  for (const char* file : {"mdef", "means"}) {
    ModelFixture fixture;
    fixture.damage(file);
    auto checked = SpeechAvailability::check(fixture.model());
    ASSERT_FALSE(checked.has_value()) << file;
    EXPECT_EQ(checked.error().code, "recognizer_failed") << file;
    EXPECT_FALSE(checked.error().message.empty());
  }
}

TEST(SpeechAvailability, TheTimeLimitIsForTheRecognitionNotForLoadingTheModel) {
  // The model's noise dictionary is a pipe that the test fills only well after the
  // time limit has passed, as a slow disk or a busy machine would delay the load.
  ModelFixture fixture;
  const fs::path noise = fixture.model().acoustic / "noisedict";
  const fs::path installed = testing::installed_us_english().acoustic / "noisedict";
  fixture.remove("noisedict");
  // A FIFO stands in for the removed file; opening it for reading blocks until a writer opens it,
  // which holds up loading the model.
  ASSERT_EQ(mkfifo(noise.c_str(), 0600), 0);
  std::ifstream source(installed);
  const std::string content((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  std::atomic<bool> checked_done{false};
  // Serves every reader of the pipe (the engine opens the file twice) from 3 s on,
  // until the check is over.
  std::thread slow_disk([&] {
    // SIGPIPE is blocked in this thread, so a write after the reader has closed fails with EPIPE
    // instead of killing the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    while (!checked_done) {
      // With O_NONBLOCK, opening the write end while no reader has it open fails instead of
      // blocking, so the loop keeps polling every 10 ms and can notice checked_done.
      int fd = open(noise.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      [[maybe_unused]] ssize_t written = write(fd, content.data(), content.size());
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // The limit is 2 s but data arrives only after 3 s, so the check passes only if loading the
  // model is not counted against the limit.
  auto checked = SpeechAvailability::check(fixture.model(), std::chrono::seconds(2));
  // Must be set before join, or the writer thread would loop forever.
  checked_done = true;
  slow_disk.join();
  EXPECT_TRUE(checked.has_value()) << checked.error().message;
}

TEST(SpeechAvailability, NoAnswerInTimeFailsWithTheTimeoutMessage) {
  ModelFixture fixture;
  // A zero limit cannot be met, so the exact timeout message is expected.
  auto checked = SpeechAvailability::check(fixture.model(), std::chrono::milliseconds(0));
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code, "recognizer_failed");
  EXPECT_EQ(checked.error().message, "Speech availability check timed out");
}

}  // namespace
}  // namespace quillet::meeting_audio
