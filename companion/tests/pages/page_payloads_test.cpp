/*
 * These tests check the JSON that pages and the local API receive. A pill position reads from an
 * object or a two-element array, writes numbers with a decimal point, and fails with exact
 * messages. The update status always writes all its keys, with null for unset values. Note loads
 * leave out absent optional members, while compose loads turn blank arguments into null and trim
 * title and tag.
 */
#include "local_api/reply.h"
#include "windows/pill_position.h"
#include "updates/status.h"
#include "windows/loads.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillet {
namespace {

TEST(PillPositionTest, ReadsAndWrites) {
  // Keys may come in any order and unknown keys are ignored.
  auto position = pill::Position::from_json(R"({"y":40,"right":1200,"other":[]})").value();
  EXPECT_EQ(position.right, 1200);
  EXPECT_EQ(position.y, 40);
  EXPECT_EQ((pill::Position{1200.5, 40}).to_json().value(), R"({"right":1200.5,"y":40.0})");
  EXPECT_EQ(pill::Position::from_json("[3, 4.25]")->to_json().value(), R"({"right":3.0,"y":4.25})");

  // An infinite coordinate is written as null, which from_json refuses. A lost position therefore
  // cannot be read back.
  pill::Position lost{std::numeric_limits<double>::infinity(), 1};
  std::string text = lost.to_json().value();
  EXPECT_EQ(text, R"({"right":null,"y":1.0})");
  EXPECT_FALSE(pill::Position::from_json(text));

  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"right":1200})", "missing field `y`"},
      {R"({})", "missing field `right`"},
      {R"({"right":"1200","y":40})", "invalid type: string \"1200\", expected f64"},
      {R"({"right":1,"right":2,"y":3})", "duplicate field `right`"},
      {"[1]", "invalid length 1, expected struct Position with 2 elements"},
  };
  // The error messages are compared word for word, so changing their wording breaks these cases.
  for (const auto& c : cases) {
    auto r = pill::Position::from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

TEST(UpdateStatusTest, WritesEveryKey) {
  updates::UpdateStatus before;
  before.current = "0.9.3";
  EXPECT_EQ(before.to_json(),
            R"({"configured":false,"sequence":0,"phase":"","version":null,"notes":null,"bytes":0,)"
            R"("total":null,"current":"0.9.3","failedAt":null,"reason":null})");
  // The aggregate's members run in the same order as the JSON keys: configured, sequence, phase,
  // version, notes, bytes, total, current, failedAt, reason.
  updates::UpdateStatus failed{true, 4, "failed", "1.0.0", "n", 10, 20, "0.9.3", "install", "signature"};
  EXPECT_EQ(failed.to_json(),
            R"({"configured":true,"sequence":4,"phase":"failed","version":"1.0.0","notes":"n","bytes":10,)"
            R"("total":20,"current":"0.9.3","failedAt":"install","reason":"signature"})");
}

TEST(WindowLoadsTest, WrittenCompactly) {
  // A missing note and time are left out entirely, not written as null.
  EXPECT_EQ((windows::NoteLoad{"n", true, std::nullopt, std::nullopt}).to_json(), R"({"id":"n","edit":true})");
  windows::NoteLoad with_note{"n", false, json::parse_value(R"({"z":1,"a":"x"})").value(), 12.5};
  // The nested note is written with its keys sorted, so z and a come out as a, z.
  EXPECT_EQ(with_note.to_json(), R"({"id":"n","edit":false,"note":{"a":"x","z":1},"at":12.5})");
  windows::NoteLoad nan_at{"n", false, std::nullopt, std::numeric_limits<double>::quiet_NaN()};
  // A NaN time is still present, but written as null.
  EXPECT_EQ(nan_at.to_json(), R"({"id":"n","edit":false,"at":null})");

  EXPECT_EQ(windows::TagLoad{"t"}.to_json(), R"({"tag":"t"})");
  EXPECT_EQ(windows::TopicLoad{"T"}.to_json(), R"({"topic":"T"})");
  EXPECT_EQ(windows::open_windows_to_json({}), "[]");
  EXPECT_EQ(windows::open_windows_to_json({{"compose", "", "New"}, {"note", "n", "A \"q\""}}),
            R"([{"kind":"compose","key":"","title":"New"},{"kind":"note","key":"n","title":"A \"q\""}])");
  EXPECT_EQ((local_api::LocalReply{404, json::parse_value(R"({"error":"gone"})").value()}).to_json(),
            R"({"status":404,"body":{"error":"gone"}})");
}

// A missing or blank argument becomes null. Title and tag lose surrounding white space, including
// the Unicode spaces listed below, while non-blank text is kept as given. Zero-width space and BOM
// count as content.
TEST(WindowLoadsTest, ComposeLoadFromArguments) {
  struct Case {
    std::optional<std::string_view> kind, text, title, tag;
    std::string json;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       R"({"type":null,"text":null,"title":null,"tag":null})"},
      {"", "  ", "  ", "", R"({"type":null,"text":null,"title":null,"tag":null})"},
      {"meeting", " hi ", " T ", "\tx\n", R"({"type":"meeting","text":" hi ","title":"T","tag":"x"})"},
      // Unicode white space: no-break, ideographic and em spaces, next line, line and paragraph separators.
      {"note", "\xE3\x80\x80\xC2\xA0\xE2\x80\xA8", "\xC2\xA0T\xE3\x80\x80", "\xC2\x85x\xE2\x80\x83\xE2\x80\xA9",
       R"({"type":"note","text":null,"title":"T","tag":"x"})"},
      {"note", "\xE2\x80\x8B", "\xE2\x80\x8BT", "\xEF\xBB\xBFx",  // zero-width space and BOM are not white space
       "{\"type\":\"note\",\"text\":\"\xE2\x80\x8B\",\"title\":\"\xE2\x80\x8BT\",\"tag\":\"\xEF\xBB\xBFx\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows::ComposeLoad::from_arguments(c.kind, c.text, c.title, c.tag).to_json(), c.json);
  }
}

}  // namespace
}  // namespace quillet
