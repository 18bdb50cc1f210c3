/*
 * Tests the event-stream reader. Parser buffers pushed chunks, splits them into lines ending in LF
 * or CRLF, and emits one Message per block closed by a blank line. decode maps a Message to a
 * typed notice by its event name. backoff gives the reconnect delay for an attempt count plus
 * jitter.
 */
#include "events/parser.h"

#include <gtest/gtest.h>

using namespace quillet::events;
using namespace std::chrono_literals;

namespace {

// On an error the failure is recorded and an empty list is returned, so the caller's size checks
// fail instead of crashing.
std::vector<Message> push_ok(Parser& p, std::string_view chunk) {
  auto out = p.push(chunk);
  EXPECT_TRUE(out) << out.error();
  return out ? *out : std::vector<Message>{};
}

TEST(EventParser, ReadsBlocksWithEitherLineEnd) {
  for (std::string_view end : {"\n", "\r\n"}) {
    Parser p;
    std::string text = "event: change" + std::string(end) + "data: {\"seq\":3,\"noteId\":\"n1\"}" +
                       std::string(end) + std::string(end);
    auto messages = push_ok(p, text);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].event, "change");
    auto event = decode(messages[0]);
    ASSERT_TRUE(event);
    auto& change = std::get<quillet::api::models::NoteChange>(*event);
    EXPECT_EQ(change.seq, 3);
    EXPECT_EQ(change.note_id, "n1");
  }
}

TEST(EventParser, JoinsDataLinesAndKeepsPartialLines) {
  Parser p;
  EXPECT_TRUE(push_ok(p, "data: one\ndata:tw").empty());
  auto messages = push_ok(p, "o\n\n");
  ASSERT_EQ(messages.size(), 1u);
  // A block without an event line is named "message", and its data lines are joined with LF.
  EXPECT_EQ(messages[0].event, "message");
  EXPECT_EQ(messages[0].data, "one\ntwo");
  EXPECT_FALSE(decode(messages[0]));  // unnamed blocks mean nothing here
}

TEST(EventParser, IgnoresCommentsOtherFieldsAndEmptyBlocks) {
  Parser p;
  auto messages = push_ok(p, ": keep-alive\n\nid: 7\nretry: 5\n\nevent: resync\n\n");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].event, "resync");
  EXPECT_TRUE(std::holds_alternative<ResyncEvent>(*decode(messages[0])));
  // A lone carriage return does not end a line.
  EXPECT_TRUE(push_ok(p, "event: hello\rdata: {}\r").empty());
}

TEST(EventParser, DecodesOnlyWellFormedNotices) {
  struct Case {
    const char* event;
    const char* data;
    bool decodes;
  } cases[] = {{"hello", R"({"seq": 9})", true},
               {"hello", "not json", false},
               {"change", R"({"seq": 1})", false},  // noteId is required
               {"change", R"({"seq": 1, "noteId": "a", "other": 1})", true},
               {"resync", "anything", true},
               {"ping", "{}", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(decode(Message{c.event, c.data}).has_value(), c.decodes) << c.event << " " << c.data;
  }
}

TEST(EventParser, RefusesALineOrMessageBeyondTheLimit) {
  Parser endless(64);
  EXPECT_TRUE(push_ok(endless, std::string(60, 'x')).empty());
  // 60 buffered bytes plus 10 more make 70, over the limit of 64.
  EXPECT_FALSE(endless.push(std::string(10, 'x')));
  // Cleared afterwards: a fresh block reads again.
  EXPECT_EQ(push_ok(endless, "event: resync\n\n").size(), 1u);

  Parser many_lines(64);
  // Each line here fits within 64 bytes, but the block's two data lines together (26 and 56 bytes)
  // do not.
  auto out = many_lines.push(std::string(20, 'x').insert(0, "data: ") + "\n" + "data: " + std::string(50, 'y') + "\n");
  EXPECT_FALSE(out);

  Parser whole_line(16);
  EXPECT_FALSE(whole_line.push("data: " + std::string(40, 'z') + "\n\n"));
}

TEST(EventBackoff, DoublesToAMinuteWithJitter) {
  std::vector<std::chrono::milliseconds> expected = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
  for (std::uint32_t n = 0; n < expected.size(); ++n) EXPECT_EQ(backoff(n, 0), expected[n]) << n;
  // The delay is 1 s doubled per attempt and capped at 60 s, plus 4 ms per jitter unit: attempt 1
  // with jitter 255 is 2 s + 1020 ms. A huge attempt count still stops at 60 s. Without a jitter
  // argument the jitter lands between 0 and 1020 ms.
  EXPECT_EQ(backoff(1, 255), 2s + 1020ms);
  EXPECT_EQ(backoff(UINT32_MAX, 0), 60s);
  auto random = backoff(2);
  EXPECT_GE(random, 4s);
  EXPECT_LE(random, 4s + 1020ms);
}

}  // namespace
