/*
 * Tests LineWriter, which writes whole lines to a file descriptor from a thread of its own, and
 * the output helpers. Lines written from several threads must never interleave, and only droppable
 * lines may be lost while the reader lags. A closed reader must be reported once, with later lines
 * discarded. output::serialize_line must produce compact lines and drop values that cannot be
 * serialized, output::droppable must accept only level lines, and a replaced sink must receive
 * messages in order.
 */
#include "MeetingAudio/line_writer.h"

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "MeetingAudio/output.h"

namespace quillet::meeting_audio {
namespace {

using nlohmann::json;

// Reads until EOF, which comes only once every write end of the pipe is closed.
std::string drain(int fd) {
  std::string all;
  char chunk[65536];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) all.append(chunk, static_cast<size_t>(n));
  return all;
}

TEST(LineWriterTest, WholeLinesFromManyThreadsNeverMix) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string all;
  // The reader runs throughout, so the pipe never fills and the writers never block for long.
  std::thread reader([&] { all = drain(fds[0]); });
  {
    LineWriter writer(fds[1]);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        // Thread t writes 500 lines of 100 + t copies of one letter, so each line shows its thread
        // and its length.
        for (int i = 0; i < 500; ++i) writer.write(std::string(100 + t, static_cast<char>('a' + t)) + "\n", false);
      });
    }
    for (auto& thread : threads) thread.join();
    writer.flush();
  }
  close(fds[1]);
  reader.join();
  size_t lines = 0;
  size_t start = 0;
  for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
    std::string line = all.substr(start, nl - start);
    ASSERT_FALSE(line.empty());
    // A mixed line would hold more than one letter or have the wrong length.
    EXPECT_EQ(line, std::string(line.size(), line[0]));
    EXPECT_EQ(line.size(), 100u + static_cast<size_t>(line[0] - 'a'));
  }
  EXPECT_EQ(lines, 2000u);
  close(fds[0]);
}

TEST(LineWriterTest, OnlyDroppableLinesAreDroppedWhileTheReaderLags) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Fill the pipe before the writer starts, so that its first write blocks for
  // certain, however the threads happen to be scheduled.
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  int flags = fcntl(fds[1], F_GETFL);
  fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
  std::string prefill;
  while (write(fds[1], "p", 1) == 1) prefill += 'p';
  fcntl(fds[1], F_SETFL, flags);

  // Writer with no closed-reader handler and 4 as its third argument, the limit the level lines
  // below are pushed past.
  LineWriter writer(fds[1], nullptr, 4);
  writer.write("first\n", false);
  // Once the writer is stuck in its write, level lines beyond the limit go.
  int levels = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Sends level lines every 200 µs until one is reported dropped or 30 s pass.
  while (writer.dropped() == 0 && std::chrono::steady_clock::now() < deadline) {
    writer.write("level\n", true);
    ++levels;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_GT(writer.dropped(), 0u);
  // These lines are not droppable, so all 20 must arrive even though the writer is still stuck.
  for (int i = 0; i < 20; ++i) writer.write("keep\n", false);

  std::string all;
  // Starting the reader unblocks the writer so that flush() can complete.
  std::thread reader([&] { all = drain(fds[0]); });
  writer.flush();
  close(fds[1]);
  reader.join();
  close(fds[0]);
  auto count = [&](const std::string& line) {
    size_t n = 0;
    for (size_t at = 0; (at = all.find(line, at)) != std::string::npos; at += line.size()) ++n;
    return n;
  };
  // The prefill and "first" come out first and in order.
  EXPECT_EQ(all.substr(0, prefill.size() + 6), prefill + "first\n");
  EXPECT_EQ(count("keep\n"), 20u);
  // Every level line is either delivered or counted as dropped, never both and never lost.
  EXPECT_EQ(count("level\n") + writer.dropped(), static_cast<size_t>(levels));
}

TEST(LineWriterTest, ClosedReaderIsReportedOnceAndLaterLinesAreDiscarded) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The read end is closed before any write, so each write fails.
  close(fds[0]);
  // With SIGPIPE ignored, writing to the closed pipe returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);  // as the program does
  std::atomic<int> closed{0};
  {
    LineWriter writer(fds[1], [&] { ++closed; });
    writer.write("one\n", false);
    writer.flush();
    writer.write("two\n", false);
    writer.flush();
    // Two failed writes were made, but the handler is expected to run only once.
    EXPECT_TRUE(writer.closed());
  }
  // The handler runs on the writer's thread, which has ended with the writer:
  // every call it could make has been made.
  EXPECT_EQ(closed, 1);
  close(fds[1]);
}

TEST(OutputTest, LinesAreCompactWithUnescapedSolidusAndDroppedWhenNotJson) {
  // Object keys come out sorted and "/" is not escaped.
  EXPECT_EQ(output::serialize_line({{"type", "x"}, {"path", "a/b"}}), "{\"path\":\"a/b\",\"type\":\"x\"}\n");
  // A non-finite number anywhere, even inside an array, or text that cannot be dumped yields "",
  // so the line is dropped.
  EXPECT_EQ(output::serialize_line({{"type", "level"}, {"me", NAN}}), "");
  EXPECT_EQ(output::serialize_line({{"type", "x"}, {"list", {1.0, INFINITY}}}), "");
  EXPECT_EQ(output::serialize_line({{"type", "x"}, {"text", "\xFF"}}), "");
}

TEST(OutputTest, OnlyLevelLinesMayBeDropped) {
  // Every message type the recorder writes, and shapes that only look like a level line.
  const std::pair<output::Message, bool> cases[] = {
      {{{"type", "level"}, {"me", 0.5}, {"them", 0.0}}, true},
      {{{"type", "error"}, {"code", "busy"}, {"message", ""}}, false},
      {{{"type", "started"}, {"engine", "cloud"}}, false},
      {{{"type", "state"}, {"state", "flushing"}}, false},
      {{{"type", "stopped"}}, false},
      {{{"type", "paused"}, {"paused", true}, {"reason", "sleep"}}, false},
      {{{"type", "partial"}, {"speaker", "me"}, {"text", "hel"}}, false},
      {{{"type", "segment"}, {"seq", 1}, {"text", "hello"}}, false},
      {{{"type", "warning"}, {"code", "mic_lost"}}, false},
      {{{"type", "mic-gate"}, {"micGate", "off"}}, false},
      {{{"type", "inputs"}, {"supported", true}}, false},
      {{{"type", "permissions"}, {"mic", "granted"}}, false},
      {{{"type", "languages"}, {"languages", json::array()}}, false},
      {{{"type", "audio"}, {"seq", 2}, {"speaker", "me"}}, false},
      {{{"type", "calendars"}, {"permission", "granted"}}, false},
      {{{"type", "Level"}}, false},
      {{{"type", "level "}}, false},
      {{{"kind", "level"}}, false},
      {{{"type", json::array({"level"})}}, false},
      {json::array({"level"}), false},
      {json("level"), false},
  };
  // Only an object whose "type" is exactly the string "level" is droppable. Case, whitespace,
  // another key, an array type and non-objects all fail.
  for (const auto& [message, droppable] : cases) EXPECT_EQ(output::droppable(message), droppable) << message.dump();
}

TEST(OutputTest, ReplacedSinkReceivesEveryMessageInOrder) {
  std::vector<nlohmann::json> got;
  output::set_sink([&](const output::Message& m) { got.push_back(m); });
  output::error("bad_command", "");
  output::emit({{"type", "stopped"}});
  output::set_sink(nullptr);
  ASSERT_EQ(got.size(), 2u);
  // error() builds a message with type "error", the code and the message, arriving before the
  // later emit.
  EXPECT_EQ(got[0], (nlohmann::json{{"type", "error"}, {"code", "bad_command"}, {"message", ""}}));
  EXPECT_EQ(got[1]["type"], "stopped");
}

}  // namespace
}  // namespace quillet::meeting_audio
