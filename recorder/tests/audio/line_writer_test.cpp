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
  std::thread reader([&] { all = drain(fds[0]); });
  {
    LineWriter writer(fds[1]);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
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
    EXPECT_EQ(line, std::string(line.size(), line[0]));
    EXPECT_EQ(line.size(), 100u + static_cast<size_t>(line[0] - 'a'));
  }
  EXPECT_EQ(lines, 2000u);
  close(fds[0]);
}

TEST(LineWriterTest, OnlyDroppableLinesAreDroppedWhileTheReaderLags) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  LineWriter writer(fds[1], nullptr, 4);
  std::string filler(3000, 'x');
  // Fill the pipe so that the writer blocks, then queue more than the limit.
  for (int i = 0; i < 4; ++i) writer.write(filler + "\n", false);
  // Bytes in the pipe mean the writer has taken the batch and is blocked on the rest;
  // a fixed pause is not enough for a busy machine to get its thread that far.
  int queued = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (queued == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(ioctl(fds[0], FIONREAD, &queued), 0);
    if (queued == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(queued, 0);
  for (int i = 0; i < 20; ++i) writer.write("level\n", true);
  for (int i = 0; i < 20; ++i) writer.write("keep\n", false);
  EXPECT_GT(writer.dropped(), 0u);
  std::string all;
  std::thread reader([&] { all = drain(fds[0]); });
  writer.flush();
  close(fds[1]);
  reader.join();
  size_t keeps = 0;
  for (size_t at = 0; (at = all.find("keep\n", at)) != std::string::npos; at += 5) ++keeps;
  EXPECT_EQ(keeps, 20u);
  close(fds[0]);
}

TEST(LineWriterTest, ClosedReaderIsReportedOnceAndLaterLinesAreDiscarded) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  signal(SIGPIPE, SIG_IGN);  // as the program does
  std::atomic<int> closed{0};
  LineWriter writer(fds[1], [&] { ++closed; });
  writer.write("one\n", false);
  writer.flush();
  writer.write("two\n", false);
  writer.flush();
  EXPECT_TRUE(writer.closed());
  // The handler runs on the writer's thread; a busy machine may be slow to get to it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (closed == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(closed, 1);
  close(fds[1]);
}

TEST(OutputTest, LinesAreCompactWithUnescapedSolidusAndDroppedWhenNotJson) {
  EXPECT_EQ(output::serialize_line({{"type", "x"}, {"path", "a/b"}}), "{\"path\":\"a/b\",\"type\":\"x\"}\n");
  EXPECT_EQ(output::serialize_line({{"type", "level"}, {"me", NAN}}), "");
  EXPECT_EQ(output::serialize_line({{"type", "x"}, {"list", {1.0, INFINITY}}}), "");
  EXPECT_EQ(output::serialize_line({{"type", "x"}, {"text", "\xFF"}}), "");
}

TEST(OutputTest, ReplacedSinkReceivesEveryMessageInOrder) {
  std::vector<nlohmann::json> got;
  output::set_sink([&](const output::Message& m) { got.push_back(m); });
  output::error("bad_command", "");
  output::emit({{"type", "stopped"}});
  output::set_sink(nullptr);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (nlohmann::json{{"type", "error"}, {"code", "bad_command"}, {"message", ""}}));
  EXPECT_EQ(got[1]["type"], "stopped");
}

}  // namespace
}  // namespace quillet::meeting_audio
