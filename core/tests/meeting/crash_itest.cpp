// A process appending transcript lines is killed at random moments; every
// line it was told had been written must survive, and a line torn by the kill
// must be cut off by the next append rather than kept.
#include "meeting/journal.h"
#include "support/journal_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <set>
#include <thread>

namespace quillet::meeting::test {
namespace {

using json::Value;

// Appends segments from `first_seq` on, reporting each acknowledged number on
// `ack`, until killed. With `tear`, after `count` lines it starts one more
// line by hand in small pieces, the way a write cut short by the kill leaves it.
[[noreturn]] void append_until_killed(Journal& journal, int64_t first_seq, int count, bool tear, int ack) {
  for (int64_t seq = first_seq;; ++seq) {
    if (tear && seq == first_seq + count) {
      int fd = ::open(journal.segments_path(kId).c_str(), O_WRONLY | O_APPEND);
      const std::string piece = "{\"seq\":" + std::to_string(seq) + ",\"text\":\"" + std::string(200, 't');
      if (fd < 0 || ::write(fd, piece.data(), piece.size()) < 0) ::_exit(5);
      const int64_t started = -1;  // tells the parent the line is under way
      if (::write(ack, &started, sizeof started) != sizeof started) ::_exit(4);
      for (;;) {
        if (::write(fd, "tttttttt", 8) < 0) ::_exit(5);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    Value segment{{"seq", seq}, {"speaker", "me"}, {"text", std::string(4096, 'w')}};
    if (!journal.append_segment(kId, segment)) ::_exit(3);
    if (::write(ack, &seq, sizeof seq) != sizeof seq) ::_exit(4);
  }
}

TEST_F(JournalTest, AcknowledgedSegmentsSurviveKillsAndTornLinesAreCut) {
  std::mt19937 random(20261214);
  std::set<int64_t> acknowledged;
  int64_t next_seq = 0;
  int torn = 0;
  for (int run = 0; run < 50; ++run) {
    const bool tear = run % 2 == 1;
    const int count = static_cast<int>(random() % 4);
    int ack[2];
    ASSERT_EQ(::pipe(ack), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ack[0]);
      append_until_killed(journal, next_seq, count, tear, ack[1]);
    }
    ::close(ack[1]);
    int64_t seq;
    for (int i = 0; tear && i <= count; ++i) {
      ASSERT_EQ(::read(ack[0], &seq, sizeof seq), static_cast<ssize_t>(sizeof seq));
      if (seq >= 0) acknowledged.insert(seq);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30'000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the appender stopped by itself: " << status;
    while (::read(ack[0], &seq, sizeof seq) == sizeof seq) acknowledged.insert(seq);
    ::close(ack[0]);

    // The journal loads and holds every acknowledged line, in order.
    auto lines = journal.segments(kId);
    ASSERT_TRUE(lines);
    std::set<int64_t> present;
    int64_t previous = -1;
    for (const Value& line : *lines) {
      ASSERT_TRUE(line["seq"].is_number_integer());
      ASSERT_GT(line["seq"].get<int64_t>(), previous);
      previous = line["seq"].get<int64_t>();
      present.insert(previous);
    }
    for (int64_t s : acknowledged) ASSERT_TRUE(present.count(s)) << "lost acknowledged segment " << s;

    // The next append repairs a torn tail: afterwards every line is whole.
    const std::string before = read(journal.segments_path(kId));
    if (!before.empty() && before.back() != '\n') ++torn;
    next_seq = previous + 2;  // past a line that may have been torn
    ASSERT_TRUE(journal.append_segment(kId, Value{{"seq", next_seq}, {"text", "after the kill"}}));
    acknowledged.insert(next_seq++);
    const std::string after = read(journal.segments_path(kId));
    ASSERT_EQ(after.back(), '\n');
    size_t start = 0;
    for (size_t end; (end = after.find('\n', start)) != std::string::npos; start = end + 1) {
      ASSERT_TRUE(Value::accept(after.substr(start, end - start))) << "a torn line was kept";
    }
  }
  EXPECT_GE(torn, 25);  // every run that tears leaves a torn tail
  std::cout << "torn tails repaired: " << torn << " of 50 kills, " << acknowledged.size() << " lines\n";
}

}  // namespace
}  // namespace quillet::meeting::test
