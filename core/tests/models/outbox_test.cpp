/*
 * Checks how an outbox Mutation and a SyncStatus are read and written as JSON. A mutation read
 * from an object or from a positional array must write the expected text, and writing it to a
 * value tree and reading that back must give the same text again. Read errors carry fixed messages
 * for missing, duplicate, null and mistyped fields and for arrays of the wrong length. SyncStatus
 * writes every key even when it is zero or empty.
 */
#include "api/models/outbox.h"

#include <gtest/gtest.h>

namespace quillet::api::models {
namespace {

// A note exactly as Note's writer emits it, so the full mutation can round-trip byte for byte with
// it nested.
constexpr std::string_view kNote =
    R"({"localRevision":2,"id":"b","text":"","tags":[],"links":[],"images":[],"topicOrder":0.0,)"
    R"("createdAt":"2024-05-01T10:00:00Z","updatedAt":"2024-05-01T10:00:00Z",)"
    R"("activityAt":"2024-05-01T10:00:00Z","version":0})";

TEST(OutboxTest, MutationRoundTrips) {
  std::string full = R"({"operationId":"a","noteId":"b","kind":"archive","base":{"id":"b","v":[1]},"note":)" +
                     std::string(kNote) + R"(,"purge":true,"localHistory":[{"reason":"rejected"},null,3]})";
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"operationId":"a","noteId":"b","kind":"update"})",
       R"({"operationId":"a","noteId":"b","kind":"update","base":null,"note":null,"purge":false,"localHistory":[]})"},
      {R"({"operationId":"a","noteId":"b","kind":"update","base":null,"note":null,"seq":4})",
       R"({"operationId":"a","noteId":"b","kind":"update","base":null,"note":null,"purge":false,"localHistory":[]})"},
      {R"(["a","b","update",null,null])",
       R"({"operationId":"a","noteId":"b","kind":"update","base":null,"note":null,"purge":false,"localHistory":[]})"},
      {full, full},
  };
  // A missing base or note is written as null, purge as false and localHistory as [], and the
  // unknown seq key is dropped rather than kept.
  for (const auto& c : cases) {
    // A five-element array fills operationId, noteId, kind, base and note in order, and the
    // remaining positions take their defaults.
    auto from_text = Mutation::from_json(c.in);
    ASSERT_TRUE(from_text) << c.in << ": " << from_text.error().display();
    EXPECT_EQ(from_text->to_json().value(), c.out);
    // to_value followed by from_value must not lose base's arbitrary JSON or the mixed entries of
    // localHistory.
    auto value = from_text->to_value().value();
    auto again = Mutation::from_value(value);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->to_json().value(), c.out);
  }
}

TEST(OutboxTest, MutationReadErrors) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"kind":"update"})", "missing field `operationId`"},
      {R"({"operationId":"a","kind":"update"})", "missing field `noteId`"},
      {R"({"operationId":"a","noteId":"b","kind":"update","purge":null})",
       "invalid type: null, expected a boolean"},
      {R"({"operationId":"a","noteId":"b","kind":"update","localHistory":null})",
       "invalid type: null, expected a sequence"},
      {R"({"operationId":"a","noteId":"b","kind":"update","note":[]})",
       "invalid type: sequence, expected struct Note"},
      {R"({"operationId":"a","noteId":"b","kind":"update","note":{"id":"b"}})",
       "missing field `createdAt`"},
      {R"({"operationId":"a","operationId":"a"})", "duplicate field `operationId`"},
      {R"(["a","b","update",null])", "invalid length 4, expected struct Mutation with 7 elements"},
      {R"(["a","b","update",null,null,false,[],1])", "trailing characters"},
      {"7", "invalid type: integer `7`, expected struct Mutation"},
  };
  // The array form needs at least five elements: four fail with an invalid-length message, while
  // an eighth element fails in the text reader as trailing characters.
  for (const auto& c : cases) {
    auto r = Mutation::from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
  // The value-tree reader reports the same eight-element array as an invalid length instead.
  auto too_long = Mutation::from_value(json::parse_value(R"(["a","b","c",null,null,false,[],1])").value());
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "invalid length 8, expected fewer elements in array");
}

TEST(OutboxTest, SyncStatusWritesEveryKey) {
  SyncStatus empty;
  EXPECT_EQ(empty.to_json().value(),
            R"({"pending":0,"blocked":0,"downloaded":0,"complete":false,"downloadingMedia":false,)"
            R"("error":null,"failures":[]})");
  // downloaded is an unsigned 64-bit count; its maximum, 18446744073709551615, must be written
  // without loss.
  SyncStatus status{3, 1, 18446744073709551615u, true, true, "offline", {{"n", "rejected", ""}}};
  EXPECT_EQ(status.to_json().value(),
            R"({"pending":3,"blocked":1,"downloaded":18446744073709551615,"complete":true,)"
            R"("downloadingMedia":true,"error":"offline","failures":[{"noteId":"n","message":"rejected","title":""}]})");
  // The value form sorts keys byte-wise, including those inside each failure object.
  EXPECT_EQ(json::to_text(status.to_value().value()),
            R"({"blocked":1,"complete":true,"downloaded":18446744073709551615,"downloadingMedia":true,)"
            R"("error":"offline","failures":[{"message":"rejected","noteId":"n","title":""}],"pending":3})");
}

}  // namespace
}  // namespace quillet::api::models
