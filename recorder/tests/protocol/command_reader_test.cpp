#include "QuilletRecorder/command_reader.h"

#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::recorder {
namespace {

// Writes `input` into a pipe in pieces of `piece` bytes from a thread of its
// own (so the reader gets many small reads) and collects what the reader delivers.
std::vector<CommandLine> read_all(const std::string& input, size_t piece) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    for (size_t at = 0; at < input.size(); at += piece) {
      size_t n = std::min(piece, input.size() - at);
      EXPECT_EQ(write(fds[1], input.data() + at, n), static_cast<ssize_t>(n));
    }
    close(fds[1]);
  });
  std::vector<CommandLine> lines;
  int ends = 0;
  read_commands(fds[0], [&](CommandLine line) { lines.push_back(std::move(line)); }, [&] { ++ends; });
  writer.join();
  close(fds[0]);
  EXPECT_EQ(ends, 1);
  return lines;
}

TEST(CommandReaderTest, TheCapAppliesToTheWholeLineHoweverItArrives) {
  const std::string at_cap(kMaxCommandLineBytes, 'a');
  const std::string over_cap(kMaxCommandLineBytes + 1, 'b');
  for (size_t piece : {size_t{1000}, size_t{4096}, size_t{1} << 21}) {
    SCOPED_TRACE(piece);
    auto lines = read_all(at_cap + "\n" + over_cap + "\nnext\n" + over_cap, piece);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FALSE(lines[0].too_long);
    EXPECT_EQ(lines[0].text.size(), kMaxCommandLineBytes);
    EXPECT_TRUE(lines[1].too_long);
    EXPECT_EQ(lines[1].text, over_cap.substr(0, 256));
    EXPECT_FALSE(lines[2].too_long);
    EXPECT_EQ(lines[2].text, "next");
    EXPECT_TRUE(lines[3].too_long);  // the last line, without a line end
  }
}

TEST(CommandReaderTest, TrimsEverySpaceSeparatorAndTheTabButNothingElse) {
  // U+0009, U+0020, U+00A0, U+1680, U+2000 to U+200A, U+202F, U+205F, U+3000.
  const std::vector<std::string> spaces = {
      "\t", " ", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const std::string& space : spaces) {
    EXPECT_EQ(trim_command_line(space + space + "{x}" + space), "{x}") << testing::PrintToString(space);
    EXPECT_EQ(trim_command_line(space), "") << testing::PrintToString(space);
  }
  // Not space separators: vertical tab, form feed, next line, zero-width space,
  // line and paragraph separators, byte order mark, and lone or cut bytes.
  const std::vector<std::string> kept = {"\v",           "\f",           "\xC2\x85",     "\xE2\x80\x8B",
                                         "\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xBB\xBF", "\xA0",
                                         "\xE3\x80",     "\xC2"};
  for (const std::string& other : kept) {
    EXPECT_EQ(trim_command_line(other + "{x}" + other), other + "{x}" + other) << testing::PrintToString(other);
  }
  // The reader trims every line it delivers and skips lines with nothing left.
  auto lines = read_all("\xE3\x80\x80{\"cmd\":\"stop\"}\xE2\x80\x8A\r\n\xC2\xA0\t\n", 3);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "{\"cmd\":\"stop\"}");
}

}  // namespace
}  // namespace quillet::recorder
