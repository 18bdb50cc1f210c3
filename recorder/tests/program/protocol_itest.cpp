// The line protocol of the real program, without any audio server.

#include <gtest/gtest.h>

#include "support/recorder_process.h"

namespace quillet::recorder::testing {
namespace {

using nlohmann::json;

// No audio server and no system bus: every answer is the one for a machine without them.
std::map<std::string, std::string> isolated_env() {
  // Every daemon address points at a path that does not exist. LANG is German with LC_ALL and
  // LC_MESSAGES blanked, so the answers below must match their English texts even under a
  // non-English locale.
  return {{"PULSE_SERVER", "unix:/nonexistent/quillet-test/native"},
          {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillet-test/bus"},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillet-test/session"},
          {"LANG", "de_DE.UTF-8"},
          {"LC_ALL", ""},
          {"LC_MESSAGES", ""}};
}

// Builds the error message shape the program writes, for whole-message comparisons.
json error(const std::string& code, const std::string& message) {
  return {{"type", "error"}, {"code", code}, {"message", message}};
}

TEST(ProtocolTest, BadLinesAreAnsweredWithTheLineAndBlankLinesWithNothing) {
  struct Case {
    std::string sent;
    std::optional<json> answer;
  };
  // Blank or Unicode-space-only lines get no answer. Non-object JSON, invalid JSON, a non-string
  // cmd and a missing cmd echo the whole line. An unknown string cmd echoes just the name, without
  // surrounding whitespace or a trailing CR, and names are case-sensitive, so Start is unknown.
  // pause gets no answer with or without paused.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"   \t  ", std::nullopt},
      {"\xC2\xA0\xE2\x80\x83", std::nullopt},  // no-break space and em space only
      {"[1,2]", error("bad_command", "[1,2]")},
      {"\"start\"", error("bad_command", "\"start\"")},
      {"42", error("bad_command", "42")},
      {"{\"cmd\":", error("bad_command", "{\"cmd\":")},
      {"{\"cmd\":7}", error("bad_command", "{\"cmd\":7}")},
      {"{\"nocmd\":\"start\"}", error("bad_command", "{\"nocmd\":\"start\"}")},
      {"{\"cmd\":\"Start\"}", error("bad_command", "Start")},
      {" \t{\"cmd\":\"frobnicate\"}\t ", error("bad_command", "frobnicate")},
      {"{\"cmd\":\"frob/nicate\"}\r", error("bad_command", "frob/nicate")},
      {"{\"cmd\":\"start\",\"mode\":\"auto\"}", error("bad_command", "invalid recognition mode")},
      {"{\"cmd\":\"pause\"}", std::nullopt},
      {"{\"cmd\":\"pause\",\"paused\":false}", std::nullopt},
  };
  RecorderProcess recorder(isolated_env());
  // Every line is sent and stdin closed before anything is read, so the answers are compared in
  // order against the cases that expect one.
  for (const auto& c : cases) recorder.send(c.sent);
  recorder.close_stdin();
  std::vector<json> answers;
  for (const auto& line : recorder.read_rest()) answers.push_back(json::parse(line));
  std::vector<json> expected;
  for (const auto& c : cases) {
    if (c.answer) expected.push_back(*c.answer);
  }
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(recorder.wait_exit(), 0);
}

// a/b is an unknown command, so its name is echoed. The reply must contain it with no backslash
// before the solidus and have no spaces anywhere, which works only because the echoed name has
// none.
TEST(ProtocolTest, SolidusIsWrittenUnescapedAndLinesAreCompact) {
  RecorderProcess recorder(isolated_env());
  recorder.send("{\"cmd\":\"a/b\"}");
  auto line = recorder.next_line();
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("\"a/b\""), std::string::npos) << *line;
  EXPECT_EQ(line->find(' '), std::string::npos) << *line;
  recorder.close_stdin();
  EXPECT_EQ(recorder.wait_exit(), 0);
}

// With nothing running, closing stdin ends the program with exit code 0 and no line at all.
TEST(ProtocolTest, EndOfInputWhileIdleExitsAtOnceWithoutOutput) {
  RecorderProcess recorder(isolated_env());
  recorder.close_stdin();
  EXPECT_TRUE(recorder.read_rest().empty());
  EXPECT_EQ(recorder.wait_exit(), 0);
}

// A stop with nothing running is not answered, and the following end of input still exits 0.
TEST(ProtocolTest, StopThenEndOfInputExitsOnceWithoutOutput) {
  RecorderProcess recorder(isolated_env());
  recorder.send("{\"cmd\":\"stop\"}");
  recorder.close_stdin();
  EXPECT_TRUE(recorder.read_rest().empty());
  EXPECT_EQ(recorder.wait_exit(), 0);
}

// With no audio server the mic is denied and system audio is unsupported; the other listed keys
// only need to be strings. request then answers with a permissions report identical to the first.
TEST(ProtocolTest, PermissionsWithoutAudioServerDenyTheMicrophone) {
  RecorderProcess recorder(isolated_env());
  recorder.send("{\"cmd\":\"permissions\"}");
  auto message = recorder.next_message();
  ASSERT_TRUE(message);
  EXPECT_EQ((*message)["type"], "permissions");
  EXPECT_EQ((*message)["mic"], "denied");
  for (const char* key : {"speech", "system", "engine", "os", "accessibility"}) {
    EXPECT_TRUE((*message)[key].is_string()) << key;
  }
  EXPECT_EQ((*message)["system"], "unsupported");  // no sink whose sound could be recorded
  EXPECT_EQ((*message)["accessibility"], "denied");
  // Asking changes nothing without an audio server: the same report again.
  const nlohmann::json reported = *message;
  recorder.send("{\"cmd\":\"request\"}");
  message = recorder.next_message();
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, reported);
  recorder.close_stdin();
  EXPECT_EQ(recorder.wait_exit(), 0);
}

// Both a full cloud start and a bare start fail with mic_denied and an empty message. The second
// failure shows that the first left nothing running that would block a new start.
TEST(ProtocolTest, StartWithoutAudioServerIsDeniedAndTheMeetingTakesANewStart) {
  RecorderProcess recorder(isolated_env());
  recorder.send(R"({"cmd":"start","mode":"cloud","audioDirectory":"/tmp/never-made"})");
  EXPECT_EQ(recorder.next_message(), error("mic_denied", ""));
  recorder.send(R"({"cmd":"start"})");
  EXPECT_EQ(recorder.next_message(), error("mic_denied", ""));
  recorder.close_stdin();
  EXPECT_TRUE(recorder.read_rest().empty());
  EXPECT_EQ(recorder.wait_exit(), 0);
}

// The failing start's error is written even though stdin is already closed, and it is the only
// line before exit 0.
TEST(ProtocolTest, EndOfInputRightAfterAFailingStartWritesItsErrorThenExits) {
  RecorderProcess recorder(isolated_env());
  recorder.send(R"({"cmd":"start","mode":"cloud"})");
  recorder.close_stdin();
  auto lines = recorder.read_rest();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(json::parse(lines[0]), error("mic_denied", ""));
  EXPECT_EQ(recorder.wait_exit(), 0);
}

TEST(ProtocolTest, OverlongLineIsABadCommandWithAShortEcho) {
  RecorderProcess recorder(isolated_env());
  // 3 << 20 is 3 MiB of x. The reply echoes at most 1024 bytes, and the next line is still read as
  // its own command, so reading resumes cleanly after the overlong line.
  std::string huge = "{\"cmd\":\"" + std::string(3 << 20, 'x') + "\"}";
  recorder.send(huge);
  recorder.send("{\"cmd\":\"after\"}");
  auto first = recorder.next_message();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["code"], "bad_command");
  EXPECT_LE((*first)["message"].get<std::string>().size(), 1024u);
  EXPECT_EQ(recorder.next_message(), error("bad_command", "after"));
  recorder.close_stdin();
  EXPECT_EQ(recorder.wait_exit(), 0);
}

TEST(ProtocolTest, InvalidUtf8IsEchoedWithReplacementCharacters) {
  RecorderProcess recorder(isolated_env());
  // A stray byte, an overlong NUL, a surrogate half and a code point past U+10FFFF.
  const char* cases[][2] = {
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82\xAC\xFF", "\xE2\x82\xAC\xEF\xBF\xBD"},  // well-formed text around it is kept
  };
  for (const auto& [sent, echoed] : cases) {
    recorder.send(std::string("{\"cmd\":\"") + sent + "\"}");
    auto message = recorder.next_message();
    ASSERT_TRUE(message) << sent;
    EXPECT_EQ((*message)["message"], std::string("{\"cmd\":\"") + echoed + "\"}");
  }
  recorder.close_stdin();
  EXPECT_EQ(recorder.wait_exit(), 0);
}

// Once stdout is closed, the answer to the unknown command cannot be written, and the program must
// still exit with code 0.
TEST(ProtocolTest, ClosedStandardOutputEndsTheProgramWithCodeZero) {
  RecorderProcess recorder(isolated_env());
  recorder.close_stdout();
  // The answer cannot be written: that counts as the end of input.
  recorder.send("{\"cmd\":\"nope\"}");
  EXPECT_EQ(recorder.wait_exit(), 0);
}

}  // namespace
}  // namespace quillet::recorder::testing
