/*
 * Checks how the meeting record, the pending telemetry envelope, the level line and the start
 * options are read from JSON and written back. Each type reads either an object keyed by field
 * name or an array whose positions follow the written field order. Error messages must match word
 * for word, so a change to wording or field order shows up here. Record always writes all 22 keys,
 * pretty-printed, in one fixed order; Pending writes compactly.
 */
#include "meeting/level_line.h"
#include "meeting/pending.h"
#include "meeting/record.h"
#include "meeting/start_options.h"

#include <gtest/gtest.h>

namespace quillet::meeting {
namespace {

// The exact text of a record that has only its required fields: every key, in this order, with
// two-space indents, and each absent field at its default of an empty string, false, 0 or null.
constexpr std::string_view kMinimalWritten = R"({
  "platform": "",
  "captureFailed": false,
  "clientId": "meeting-1",
  "recognitionMode": "",
  "cloudError": null,
  "owner": "o",
  "baseUrl": null,
  "noteId": null,
  "startedAt": "2024-05-01T10:00:00Z",
  "offsetSec": 0,
  "endedAt": null,
  "durationSec": null,
  "sent": 0,
  "skipped": 0,
  "finished": false,
  "uploaded": false,
  "noteGone": false,
  "failures": 0,
  "retryAfter": null,
  "pendingCreate": null,
  "pendingCheck": false,
  "pendingMark": null
})";

TEST(RecordTest, MinimalRecordIsWrittenWithEveryKey) {
  // The input has its keys out of order, explicit nulls for two optional fields and an unknown key
  // "x". The output still equals kMinimalWritten, so the key order comes from the writer, an
  // explicit null reads like an absent field, and unknown keys are dropped.
  auto record = Record::from_json(
      R"({"startedAt":"2024-05-01T10:00:00Z","owner":"o","clientId":"meeting-1","noteId":null,"pendingMark":null,"x":[1]})");
  ASSERT_TRUE(record) << record.error().display();
  EXPECT_EQ(record->to_json(), kMinimalWritten);
}

// Every field is set, and the numbers sit at their limits: sent is the largest u64 (2^64 − 1),
// failures is the largest u32 (2^32 − 1), and offsetSec is −18000 s (−5 h, matching the −05:00 in
// startedAt). pendingCreate holds nested JSON with an escaped newline and a fraction, and both
// must come back unchanged.
TEST(RecordTest, FullRecordRoundTripsByteExact) {
  const std::string full = R"({
  "platform": "linux",
  "captureFailed": true,
  "clientId": "meeting-2",
  "recognitionMode": "cloud",
  "cloudError": "cloud_offline",
  "owner": "o",
  "baseUrl": "https://example.test",
  "noteId": "n",
  "startedAt": "2024-05-01T10:00:00-05:00",
  "offsetSec": -18000,
  "endedAt": "2024-05-01T11:00:00-05:00",
  "durationSec": 3600,
  "sent": 18446744073709551615,
  "skipped": 2,
  "finished": true,
  "uploaded": false,
  "noteGone": true,
  "failures": 4294967295,
  "retryAfter": "2024-05-01T12:00:00Z",
  "pendingCreate": {
    "data": {},
    "tags": [],
    "text": "a\nb",
    "x": [
      1,
      {
        "y": 2.5
      }
    ]
  },
  "pendingCheck": true,
  "pendingMark": {}
})";
  auto record = Record::from_json(full);
  ASSERT_TRUE(record) << record.error().display();
  EXPECT_EQ(record->to_json(), full);
  EXPECT_EQ(Record::from_json(record->to_json())->to_json(), full);
}

TEST(RecordTest, ArrayFormAndErrors) {
  // Nine values cover platform through startedAt, the last required position. The thirteen later
  // positions can be left off and take their defaults.
  auto from_array = Record::from_json(R"(["linux",false,"meeting-1","",null,"o",null,null,"2024-05-01T10:00:00Z"])");
  ASSERT_TRUE(from_array) << from_array.error().display();
  EXPECT_EQ(from_array->owner, "o");

  // In the array form, the reported length is the zero-based position of the first required field
  // the array lacks: ["p"] lacks clientId at 2, four values lack owner at 5, and six lack
  // startedAt at 8. A 23rd value counts as trailing characters. Fields that are not optional,
  // booleans included, refuse null.
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"clientId":"c"})", "missing field `owner`"},
      {R"({"clientId":null,"owner":"o","startedAt":"s"})", "invalid type: null, expected a string"},
      {R"({"clientId":"c","owner":"o","startedAt":"s","clientId":"d"})", "duplicate field `clientId`"},
      {R"({"clientId":"c","owner":"o","startedAt":"s","offsetSec":1.5})",
       "invalid type: floating point `1.5`, expected i32"},
      {R"({"clientId":"c","owner":"o","startedAt":"s","sent":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"clientId":"c","owner":"o","startedAt":"s","finished":null})",
       "invalid type: null, expected a boolean"},
      {R"(["p"])", "invalid length 2, expected struct Record with 22 elements"},
      {R"(["p",false,"c","r"])", "invalid length 5, expected struct Record with 22 elements"},
      {R"(["p",false,"c","r",null,"o"])", "invalid length 8, expected struct Record with 22 elements"},
      {R"(["p",false,"c","r",null,"o",null,null,"s",0,null,null,0,0,false,false,false,0,null,null,false,null,1])",
       "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = Record::from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

TEST(PendingTest, ReadsAndWritesCompactly) {
  // Keys are read in any order and a null event is accepted. Output is compact, in the order
  // owner, base_url, platform, event, and the keys inside event come back sorted:
  // {"z":1,"a":[true]} is written as {"a":[true],"z":1}.
  auto pending = telemetry::Pending::from_json(R"({"event":null,"platform":"macos","base_url":"b","owner":"o"})");
  ASSERT_TRUE(pending) << pending.error().display();
  EXPECT_TRUE(pending->event.is_null());
  EXPECT_EQ(pending->to_json(), R"({"owner":"o","base_url":"b","platform":"macos","event":null})");
  telemetry::Pending with_event{"o", "b", "ios", json::parse_value(R"({"z":1,"a":[true]})").value()};
  EXPECT_EQ(with_event.to_json(), R"({"owner":"o","base_url":"b","platform":"ios","event":{"a":[true],"z":1}})");

  // event may be null but may not be absent, and the array form needs all four positions.
  auto missing = telemetry::Pending::from_json(R"({"owner":"o","base_url":"b","platform":"p"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `event`");
  auto short_array = telemetry::Pending::from_json(R"(["o","b","p"])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message, "invalid length 3, expected struct Pending with 4 elements");
}

TEST(LevelLineTest, Reads) {
  // Whitespace around the value is allowed, and a missing "them" reads as 0. Array positions are
  // type, me, them, and integers are read as doubles.
  auto line = LevelLine::from_json(R"( {"type":"level","me":0.42} )").value();
  EXPECT_EQ(line.type, "level");
  EXPECT_DOUBLE_EQ(line.me, 0.42);
  EXPECT_EQ(line.them, 0);
  EXPECT_EQ(LevelLine::from_json(R"(["level",1,2])").value().them, 2.0);

  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"type":"level","me":null})", "invalid type: null, expected f64"},
      {R"({"me":1})", "missing field `type`"},
      {"[]", "invalid length 0, expected struct LevelLine with 3 elements"},
      {R"({"type":"level"} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = LevelLine::from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

TEST(StartOptionsTest, ReadsFromTheCommandArgument) {
  // A null argument is not an error: it succeeds with no options. An object sets only the fields
  // it names, here offset_minutes = 180, and leaves every other field empty.
  EXPECT_FALSE(StartOptions::from_value(nullptr).value());
  auto only_offset = StartOptions::from_value(json::parse_value(R"({"offsetMinutes":180})").value()).value();
  ASSERT_TRUE(only_offset);
  EXPECT_EQ(only_offset->offset_minutes, 180);
  EXPECT_FALSE(only_offset->workspace || only_offset->client_id || only_offset->title ||
               only_offset->note_id || only_offset->call);
  auto by_position = StartOptions::from_value(json::parse_value(R"(["w",null,"t"])").value()).value();
  EXPECT_EQ(by_position->workspace, "w");
  EXPECT_EQ(by_position->title, "t");

  // 2147483648 is one more than the largest i32, so it is refused as a value rather than as a
  // type. Seven positions are more than the struct holds.
  struct Case {
    std::string value, error;
  } cases[] = {
      {R"({"title":5})", "invalid type: integer `5`, expected a string"},
      {R"({"offsetMinutes":1.5})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"offsetMinutes":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {"[null,null,null,null,null,null,null]", "invalid length 7, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct StartOptions"},
  };
  for (const auto& c : cases) {
    auto r = StartOptions::from_value(json::parse_value(c.value).value());
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error().message, c.error) << c.value;
  }
}

}  // namespace
}  // namespace quillet::meeting
