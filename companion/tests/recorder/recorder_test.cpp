// The recorder as a child process and single questions to it, against the
// scripted fake recorder: finding the program, framing of command lines,
// picking the answer out of noise, floods and bad bytes, no inherited
// descriptors, and killing and reaping a recorder that will not exit.
#include "meeting/lock.h"
#include "recording/answers.h"
#include "recording/lines.h"
#include "recording/process.h"
#include "recording/question.h"
#include "runtime/runtime.h"
#include "support/children.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace quillet;
using namespace std::chrono_literals;
using recorder::QuestionTimes;
using test::process_gone;

namespace {

using Answer = tl::expected<json::Value, error::IpcError>;

// Each test gets a fresh two-worker runtime, and QUILLET_RECORDER is pointed at the scripted fake,
// so every spawn in these tests starts the fake rather than a real recorder. FAKE_RECORDER_MODE
// picks what the fake does and is cleared after each test so that one test's mode cannot reach the
// next.
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = runtime::Runtime::create({.workers = 2, .blocking_threads = 1});
    ASSERT_TRUE(created.has_value());
    rt = std::move(*created);
    // Set again before every test because FindingTheProgram overwrites and then unsets it.
    setenv("QUILLET_RECORDER", QUILLET_FAKE_RECORDER, 1);
  }
  void TearDown() override { unsetenv("FAKE_RECORDER_MODE"); }

  // Sets the fake's mode, then blocks the test thread until one question has been asked and
  // answered. The first of the times is the limit for the answer, as NoAnswerCases shows; the
  // stubborn test reads the second as the grace a recorder gets to exit before it is killed.
  Answer ask(const char* mode, json::Value command, std::string type, QuestionTimes times = {5s, 3s}) {
    setenv("FAKE_RECORDER_MODE", mode, 1);
    return rt->block_on(recorder::ask_recorder(std::move(command), std::move(type), times));
  }

  std::unique_ptr<runtime::Runtime> rt;
};

// Keys come out sorted whatever their given order ("zone" before "cmd" goes in, "cmd" comes out
// first), with no spaces and a single trailing line feed; for kStopLine only the length is pinned,
// 15 bytes.
TEST(CommandLines, AreCompactSortedAndEndInOneLineFeed) {
  EXPECT_EQ(recorder::command_line({{"cmd", "permissions"}}), "{\"cmd\":\"permissions\"}\n");
  EXPECT_EQ(recorder::command_line({{"zone", 1}, {"cmd", "x"}}), "{\"cmd\":\"x\",\"zone\":1}\n");
  EXPECT_EQ(recorder::pause_line(true), "{\"cmd\":\"pause\",\"paused\":true}\n");
  EXPECT_EQ(recorder::pause_line(false), "{\"cmd\":\"pause\",\"paused\":false}\n");
  EXPECT_EQ(recorder::kStopLine.size(), 15u);
}

TEST_F(RecorderTest, FindingTheProgram) {
  // A set value is used as it stands, even when nothing is there.
  for (const char* value : {"/nonexistent/quillet-recorder", ""}) {
    setenv("QUILLET_RECORDER", value, 1);
    auto process = recorder::spawn_helper(rt->executor());
    ASSERT_FALSE(process.has_value()) << value;
    EXPECT_EQ(process.error().kind, error::IpcError::Kind::Internal);
    // rfind with position 0 is a starts-with test: it returns 0 only when the message begins with
    // the prefix.
    EXPECT_EQ(process.error().message.rfind("cannot start the recorder: ", 0), 0u) << process.error().message;
  }
  // A value that is not UTF-8 counts as unset; nothing lies beside the test program.
  setenv("QUILLET_RECORDER", "/tmp/\xff\xfe", 1);
  EXPECT_EQ(recorder::find_recorder().error().code, "missing");
  unsetenv("QUILLET_RECORDER");
  EXPECT_EQ(recorder::find_recorder().error().code, "missing");
}

// The whole object is compared, so at this level no member is stripped; filtering for the pages
// happens only in the *_for_pages functions.
TEST_F(RecorderTest, AnswerIsTheFirstObjectOfTheAskedTypeWhole) {
  auto answer = ask("answer", {{"cmd", "permissions"}}, "permissions");
  ASSERT_TRUE(answer.has_value()) << answer.error().debug();
  EXPECT_EQ(*answer, (json::Value{{"type", "permissions"}, {"microphone", "granted"}, {"screen", "denied"}}));
}

// In echo mode the fake answers with the line it read, which arrives without its trailing line
// feed.
TEST_F(RecorderTest, TheRecorderReceivesTheCommandLine) {
  auto answer = ask("echo", {{"cmd", "languages"}}, "languages");
  ASSERT_TRUE(answer.has_value()) << answer.error().debug();
  EXPECT_EQ((*answer)["line"], "{\"cmd\":\"languages\"}");
}

// Each case must end within at_most. error_exit has a 30s limit yet must end under 10s, so a
// recorder that exits ends the wait at once; the other two wait out a short limit. All three give
// Kind::Recorder with code "no_answer".
TEST_F(RecorderTest, NoAnswerCases) {
  struct Case {
    const char* mode;
    std::chrono::milliseconds answer_limit;
    std::chrono::milliseconds at_most;
  } cases[] = {
      {"error_exit", 30000ms, 10000ms},  // ends at once, not after the limit
      {"error_stay", 500ms, 10000ms},    // waits out the limit
      {"late", 300ms, 10000ms},          // the answer comes after the limit
  };
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto answer = ask(c.mode, {{"cmd", "permissions"}}, "permissions", {c.answer_limit, 3s});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer.has_value()) << c.mode;
    EXPECT_EQ(answer.error().kind, error::IpcError::Kind::Recorder) << c.mode;
    EXPECT_EQ(answer.error().code, "no_answer") << c.mode;
    EXPECT_LT(took, c.at_most) << c.mode;
  }
}

// Noise and invalid bytes before the answer must neither end the question nor fail it; only the
// answer's "ok" member is checked.
TEST_F(RecorderTest, FloodsAndBadBytesAreSkippedAndReadingGoesOn) {
  auto answer = ask("flood", {{"cmd", "permissions"}}, "permissions");
  ASSERT_TRUE(answer.has_value()) << answer.error().debug();
  EXPECT_EQ((*answer)["ok"], true);
}

// The nested object is passed over, and the flat object of the asked type that follows it is
// returned whole.
TEST_F(RecorderTest, ADeeplyNestedAnswerIsSkippedNotFollowed) {
  auto answer = ask("deep", {{"cmd", "permissions"}}, "permissions");
  ASSERT_TRUE(answer.has_value()) << answer.error().debug();
  EXPECT_EQ(*answer, (json::Value{{"type", "permissions"}, {"ok", true}}));
}

// Only the listed members survive, and only with string values: "extra", "speechLevel" and an
// array-valued "mic" are dropped. For languages an entry is kept only with a string id, a label
// and a ready flag, so "de-DE" without "ready" and the numeric id are dropped, as are the
// non-objects; a non-array "languages" becomes an empty array.
TEST(AnswersForPages, KeepOnlyTheNamedMembersOfTheirTypes) {
  json::Value permissions = json::Value::parse(
      R"({"type":"permissions","mic":"granted","speech":"denied","system":"unknown","engine":"pocketsphinx",)"
      R"("os":"Debian 12","accessibility":"granted","extra":{"a":[1]},"speechLevel":3})");
  EXPECT_EQ(recorder::permissions_for_pages(permissions),
            json::Value::parse(R"({"type":"permissions","mic":"granted","speech":"denied","system":"unknown",)"
                               R"("engine":"pocketsphinx","os":"Debian 12","accessibility":"granted"})"));
  // A member of another type is left out rather than passed on.
  EXPECT_EQ(recorder::permissions_for_pages(json::Value::parse(R"({"type":"permissions","mic":["granted"]})")),
            json::Value::parse(R"({"type":"permissions"})"));

  json::Value languages = json::Value::parse(
      R"({"type":"languages","engine":"pocketsphinx","more":1,"languages":[)"
      R"({"id":"en-US","label":"English","ready":true,"x":[[]]},)"
      R"({"id":"de-DE","label":"Deutsch"},[1],"fr",{"id":1,"label":"x","ready":false}]})");
  EXPECT_EQ(recorder::languages_for_pages(languages),
            json::Value::parse(R"({"type":"languages","engine":"pocketsphinx",)"
                               R"("languages":[{"id":"en-US","label":"English","ready":true}]})"));
  EXPECT_EQ(recorder::languages_for_pages(json::Value::parse(R"({"type":"languages","languages":7})")),
            json::Value::parse(R"({"type":"languages","languages":[]})"));
}

TEST_F(RecorderTest, ARecorderThatWillNotExitIsKilledAndReaped) {
  setenv("FAKE_RECORDER_MODE", "stubborn", 1);
  auto process = recorder::spawn_helper(rt->executor());
  ASSERT_TRUE(process.has_value());
  // The pid is read before the handle is moved into ask_process, as it cannot be reached
  // afterwards.
  pid_t pid = (*process)->pid();
  auto answer = rt->block_on(
      recorder::ask_process(std::move(*process), {{"cmd", "permissions"}}, "permissions", {5s, 300ms}));
  ASSERT_TRUE(answer.has_value());
  // Checked right after the answer, well inside the 300ms grace, so the stubborn child must still
  // exist here.
  EXPECT_FALSE(process_gone(pid)) << "killed before its grace";
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!process_gone(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // Gone means reaped: a zombie still answers kill(pid, 0).
  EXPECT_TRUE(process_gone(pid));
}

// No polling here: process_gone must be true as soon as reset returns, so dropping the handle
// kills and reaps the child before it returns.
TEST_F(RecorderTest, DroppingTheHandleKillsAndReapsTheChild) {
  setenv("FAKE_RECORDER_MODE", "stubborn", 1);
  auto process = recorder::spawn_helper(rt->executor());
  ASSERT_TRUE(process.has_value());
  pid_t pid = (*process)->pid();
  process->reset();
  EXPECT_TRUE(process_gone(pid));
}

// The lock file is open in the test process when the fake is spawned; in "descriptors" mode the
// fake reports its open descriptors, and "0,1,2" shows neither the lock nor any other descriptor
// crossed over. The directory is named by pid so that runs at the same time do not share the lock.
TEST_F(RecorderTest, TheChildInheritsOnlyItsThreeStreams) {
  auto dir = std::filesystem::temp_directory_path() / ("quillet-recorder-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto lock = meeting::lock::RecorderLock::try_acquire_at(dir / "recorder.lock");
  ASSERT_TRUE(lock.has_value());
  auto answer = ask("descriptors", {{"cmd", "x"}}, "descriptors");
  ASSERT_TRUE(answer.has_value()) << answer.error().debug();
  EXPECT_EQ((*answer)["open"], "0,1,2");
  lock.reset();
  std::filesystem::remove_all(dir);
}

// Line reading straight from a pipe that the test writes.
class LineReaderTest : public RecorderTest {
 protected:
  // The writer runs on its own thread because the inputs (up to 100000 bytes) can exceed what a
  // pipe holds, so writing them all before reading could block. Closing the write end gives the
  // reader end of file, which ends the loop.
  std::vector<std::string> lines_of(const std::string& bytes, std::size_t cap) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
      std::size_t at = 0;
      while (at < bytes.size()) {
        ssize_t n = ::write(fds[1], bytes.data() + at, bytes.size() - at);
        // A failed or zero write ends the writer; the close still follows, so the reader is not
        // left waiting.
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fds[1]);
    });
    // The pipe and cap are parameters of a captureless coroutine lambda, so they are copied into
    // the coroutine frame and outlive the temporary lambda object.
    auto lines = rt->block_on([](asio::posix::stream_descriptor pipe, std::size_t cap) -> runtime::Task<std::vector<std::string>> {
      recorder::LineReader reader(std::move(pipe), cap);
      std::vector<std::string> out;
      while (auto line = co_await reader.next_line()) out.push_back(*line);
      co_return out;
    }(asio::posix::stream_descriptor(rt->executor(), fds[0]), cap));
    writer.join();
    return lines;
  }
};

// A line longer than cap (100000 bytes against 20000) is dropped whole and reading goes on with
// "after"; an unterminated last line is kept unless it is over the cap; empty lines are kept;
// invalid bytes come through unchanged.
TEST_F(LineReaderTest, SplitsCapsAndKeepsTheLastLine) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string bytes;
    std::size_t cap;
    Lines lines;
  } cases[] = {
      {"a\nb\n", 100, {"a", "b"}},
      {"a\n\nlast", 100, {"a", "", "last"}},
      {"", 100, {}},
      {std::string(100000, 'x') + "\nafter\n", 20000, {"after"}},
      {"short\n" + std::string(100000, 'x'), 20000, {"short"}},
      {"\xff\xfe\nok\n", 100, {"\xff\xfe", "ok"}},
  };
  // Only the first 20 bytes go into a failure message, so the long cases stay readable.
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.bytes, c.cap), c.lines) << c.bytes.substr(0, 20);
}

// Each invalid byte becomes U+FFFD (EF BF BD). The cap counts input bytes and the cut falls on a
// character boundary: "éé" is 4 bytes, with a cap of 3 only the first 2-byte "é" fits, and U+2026
// (E2 80 A6) is appended, giving 5 bytes out.
TEST(LossyText, ReplacesBadBytesAndCutsOnCharacters) {
  EXPECT_EQ(recorder::lossy_text("ok", 10), "ok");
  EXPECT_EQ(recorder::lossy_text("a\xff" "b", 10), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(recorder::lossy_text("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xE2\x80\xA6");
  EXPECT_TRUE(recorder::is_utf8("h\xC3\xA9"));
  EXPECT_FALSE(recorder::is_utf8("h\xC3"));
}

}  // namespace
