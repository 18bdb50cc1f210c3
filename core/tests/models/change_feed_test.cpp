/*
 * Tests reading the change-feed models NoteChange, Hello and ConflictBody from JSON objects or
 * field-ordered arrays. The tests cover which fields may be absent or null and the exact message
 * of each rejected input. In ReadErrors each read is mapped to true on success, so results of
 * different model types fit in one case table and only the error message is compared.
 */
#include "api/models/change_feed.h"

#include <gtest/gtest.h>

namespace quillet::api::models {
namespace {

TEST(ChangeFeedTest, NoteChangeReads) {
  // The plain object, the two-value array, and the object with a null version and an unknown key
  // all read to the same minimal change.
  for (std::string_view text : {R"({"seq":7,"noteId":"a"})", R"([7,"a"])",
                                R"({"seq":7,"noteId":"a","version":null,"extra":[1,2]})"}) {
    auto change = NoteChange::from_json(text);
    ASSERT_TRUE(change) << text << ": " << change.error().display();
    EXPECT_EQ(change->seq, 7);
    EXPECT_EQ(change->note_id, "a");
    EXPECT_FALSE(change->version);
    EXPECT_FALSE(change->note_type);
    EXPECT_FALSE(change->purged || change->deleted || change->derived || change->same_facets);
  }
  // Eight array values fill the fields in order: seq, noteId, version, type, then the purged,
  // deleted, derived and same-facets flags. A negative seq reads because seq is an i64.
  auto full = NoteChange::from_json(R"([-3,"a",4,"meeting",true,false,true,true])").value();
  EXPECT_EQ(full.seq, -3);
  EXPECT_EQ(full.version, 4);
  EXPECT_EQ(full.note_type, "meeting");
  EXPECT_TRUE(full.purged && !full.deleted && full.derived && full.same_facets);
}

TEST(ChangeFeedTest, ReadErrors) {
  struct Case {
    json::Result<bool> result;
    std::string error;
  };
  auto change = [](std::string_view t) { return NoteChange::from_json(t).map([](auto&&) { return true; }); };
  auto hello = [](std::string_view t) { return Hello::from_json(t).map([](auto&&) { return true; }); };
  auto conflict = [](std::string_view t) { return ConflictBody::from_json(t).map([](auto&&) { return true; }); };
  // A nine-value array fails with "trailing characters" rather than a length error, unlike the
  // one-value array. A repeated key is rejected instead of the later value winning.
  Case cases[] = {
      {change(R"({"noteId":"a"})"), "missing field `seq`"},
      {change(R"({"seq":7})"), "missing field `noteId`"},
      {change(R"({"seq":7,"noteId":"a","deleted":null})"), "invalid type: null, expected a boolean"},
      {change(R"({"seq":1.5,"noteId":"a"})"), "invalid type: floating point `1.5`, expected i64"},
      {change("[7]"), "invalid length 1, expected struct NoteChange with 8 elements"},
      {change(R"([7,"a",1,"t",false,false,false,false,false])"), "trailing characters"},
      {change(R"({"seq":7,"seq":8,"noteId":"a"})"), "duplicate field `seq`"},
      {change("true"), "invalid type: boolean `true`, expected struct NoteChange"},
      {hello("{}"), "missing field `seq`"},
      {hello("[]"), "invalid length 0, expected struct Hello with 1 element"},
      {conflict(R"({"note":"x"})"), "invalid type: string \"x\", expected struct Note"},
      {conflict("[]"), "invalid length 0, expected struct ConflictBody with 1 element"},
      {conflict(R"({"note":{"id":"n"}})"), "missing field `createdAt`"},
  };
  for (const auto& c : cases) {
    // ASSERT stops at the first case that read without error, because calling error() on a success
    // would be invalid.
    ASSERT_FALSE(c.result) << c.error;
    EXPECT_EQ(c.result.error().message, c.error);
  }
}

TEST(ChangeFeedTest, HelloAndConflictBodyRead) {
  EXPECT_EQ(Hello::from_json(R"({"seq":42,"other":true})").value().seq, 42);
  // An absent note, a null note and a null array element each leave the optional note empty.
  for (std::string_view empty : {"{}", R"({"note":null})", "[null]"}) {
    auto body = ConflictBody::from_json(empty);
    ASSERT_TRUE(body) << empty;
    EXPECT_FALSE(body->note);
  }
  // A nested note must carry createdAt and the other timestamps. Its unknown key "x" is kept in
  // extra rather than dropped.
  auto body = ConflictBody::from_json(
                  R"({"note":{"id":"n","x":1,"createdAt":"2024-05-01T10:00:00Z",)"
                  R"("updatedAt":"2024-05-01T10:00:00Z","activityAt":"2024-05-01T10:00:00Z"}})")
                  .value();
  ASSERT_TRUE(body.note);
  EXPECT_EQ(body.note->id, "n");
  EXPECT_EQ(body.note->extra.at("x"), 1);
}

}  // namespace
}  // namespace quillet::api::models
