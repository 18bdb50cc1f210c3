/*
 * Checks the local API's note writes: create, update, data patch, reminders, trash, restore and
 * purge, each on a fresh store. A handled answer pairs the HTTP reply with a LocalEffect, whose
 * kind tells whether a note changed, was removed or was left alone. Base versions are checked
 * against the stored server version and against a local version, which is the local revision plus
 * one billion. An offline call can accept a base that an online one leaves unhandled.
 */
#include "support/library.h"

#include <ctime>

namespace quillet::test {
namespace {

// An id of 24 lowercase hex digits, the form that created ids are checked to have below.
constexpr const char* kId = "0123456789abcdef01234567";
const std::string kPath = std::string("/api/notes/") + kId;

using WritesTest = LocalApiTest;
using Kind = local_api::LocalEffect::Kind;

TEST_F(WritesTest, CreateIdsClientIdsAndRepeats) {
  // A create without an id gets a new one, and reminders and createdAt sent in the body are kept
  // exactly as sent.
  auto made = call("POST", "/api/notes", R"({"text":"hello","reminders":[{"at":1}],"createdAt":"2023-05-01T10:00:00+02:00"})");
  ASSERT_TRUE(made);
  const json::Value& note = made->first.body;
  std::string id = note.at("id");
  ASSERT_EQ(id.size(), 24u);
  EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }));
  auto now = static_cast<uint64_t>(std::time(nullptr));
  // The first 8 hex digits are a Unix time in seconds, and must lie within 5 of the low 32 bits of
  // the current time.
  EXPECT_NEAR(static_cast<double>(std::stoull(id.substr(0, 8), nullptr, 16)), static_cast<double>(now & 0xffffffff), 5);
  EXPECT_EQ(id[20], '4');  // the version digit of the UUID part
  // With no clientId in the body, the new id doubles as the clientId.
  EXPECT_EQ(note.at("clientId"), id);
  EXPECT_EQ(note.at("reminders"), json::Value::parse(R"([{"at":1}])"));
  EXPECT_EQ(note.at("createdAt"), "2023-05-01T10:00:00+02:00");
  EXPECT_EQ(made->second.kind, Kind::Changed);

  auto first = call("POST", "/api/notes", std::string(R"({"id":")") + kId + R"(","text":"one","clientId":"c1"})");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first.body.at("clientId"), "c1");
  // A second create with an id that already exists is a repeat. It answers 200 with the stored
  // note, whose text is still "one", and reports no effect.
  auto again = call("POST", "/api/notes", std::string(R"({"id":")") + kId + R"(","text":"two"})");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->first.status, 200);
  EXPECT_EQ(again->first.body.at("text"), "one");
  EXPECT_EQ(again->second.kind, Kind::None);

  // Ids must be 24 hex digits with no prefix; a non-string text or a non-object body is reported
  // as invalid json.
  struct Refusal {
    const char* body;
    const char* error;
  } refusals[] = {
      {R"({"id":"n-0123456789abcdef0123"})", "invalid id"},
      {R"({"id":"xyz"})", "invalid id"},
      {R"({"text":5})", "invalid json"},
      {R"("text")", "invalid json"},
  };
  for (const auto& r : refusals) {
    auto refused = reply("POST", "/api/notes", r.body);
    EXPECT_EQ(refused.status, 400) << r.body;
    EXPECT_EQ(refused.body.at("error"), r.error) << r.body;
  }
  EXPECT_EQ(reply("POST", "/api/notes", R"({"id":""})").status, 200);  // an empty id: a new one
}

// Fields left out of the body, like title and type, or sent as null, like data, are cleared rather
// than kept. topicRefs is rebuilt from the [[...]] links in the new text.
TEST_F(WritesTest, UpdateReplacesTheFiveFieldsWhole) {
  put(kId, R"("title":"T","type":"meeting","data":{"a":1},"text":"old")");
  auto updated = call("PATCH", kPath, R"({"text":"new [[Topic]]","data":null})");
  ASSERT_TRUE(updated);
  const json::Value& note = updated->first.body;
  EXPECT_EQ(note.at("text"), "new [[Topic]]");
  EXPECT_FALSE(note.contains("title"));
  EXPECT_FALSE(note.contains("type"));
  EXPECT_FALSE(note.contains("data"));
  EXPECT_EQ(note.at("topicRefs"), json::Value::array({"Topic"}));
  EXPECT_EQ(updated->second.kind, Kind::Changed);
  EXPECT_EQ(updated->second.note->text, "new [[Topic]]");
  // A body that is not an object is refused with an error, while an unknown note id is left
  // unhandled.
  EXPECT_EQ(reply("PATCH", kPath, "[1,2]").body.at("error"), "invalid json");
  EXPECT_FALSE(call("PATCH", "/api/notes/ffffffffffffffffffffffff", R"({"text":"x"})"));
}

// Search reads its prepared copy of each note's text; an edit through the
// local API renews it, so the new word is found and the old one no more.
TEST_F(WritesTest, AnEditRenewsWhatSearchFinds) {
  bootstrapped();
  put(kId, R"("text":"a walrus on the beach")");
  // The ids that a local search for one word returns.
  auto found = [&](const char* word) {
    return note_ids(reply("GET", std::string("/api/notes?q=") + word).body);
  };
  ASSERT_EQ(found("walrus"), std::vector<std::string>{kId});  // prepared now
  ASSERT_TRUE(call("PATCH", kPath, R"({"text":"a narwhal in the bay"})"));
  EXPECT_EQ(found("narwhal"), std::vector<std::string>{kId});
  // After the edit, the old word no longer matches.
  EXPECT_TRUE(found("walrus").empty());
}

TEST_F(WritesTest, BaseVersionsAndConflicts) {
  // A note as the server sent it: version 7, local revision 0.
  put(kId, R"("version":7)");
  auto stored = store->get(kId);
  ASSERT_TRUE(stored);
  // The local version of this copy, as the cases compare it: its local revision plus one billion.
  const int64_t local = stored->local_revision + 1'000'000'000;
  // The current local version and the stored server version 7 both pass. The older 3 conflicts
  // with 409, returning the stored note. 8 is newer than the copy, so online it is left unhandled,
  // and offline it is accepted.
  struct Case {
    std::string base;
    bool offline;
    int status;  // 0: not handled
  } cases[] = {
      {std::to_string(local), false, 200},
      {"7", false, 200},
      {"3", false, 409},
      {"8", false, 0},
      {"8", true, 200},
      {std::to_string(local + 50), false, 200},  // a local version ahead of the copy: no base
  };
  for (const auto& c : cases) {
    auto answer = call("PATCH", kPath, R"({"text":"x","baseVersion":)" + c.base + "}", c.offline);
    if (c.status == 0) {
      EXPECT_FALSE(answer) << c.base;
      continue;
    }
    ASSERT_TRUE(answer) << c.base;
    EXPECT_EQ(answer->first.status, c.status) << c.base;
    if (c.status == 409) {
      EXPECT_EQ(answer->first.body.at("error"), "conflict");
      EXPECT_EQ(answer->first.body.at("note").at("id"), kId);
      EXPECT_EQ(answer->second.kind, Kind::None);
    }
  }
}

// The patch merges into data member by member: a is set to null rather than removed, b is added
// and keep is untouched.
TEST_F(WritesTest, DataPatchAndReminders) {
  put(kId, R"("data":{"keep":1,"a":2})");
  auto patched = reply("PATCH", kPath + "/data", R"({"patch":{"a":null,"b":[1]}})");
  EXPECT_EQ(patched.body.at("data"), json::Value::parse(R"({"keep":1,"a":null,"b":[1]})"));
  // An empty patch, a non-object patch, a missing patch and a null body all get the same error.
  for (const char* body : {R"({"patch":{}})", R"({"patch":[1]})", "{}", "null"}) {
    EXPECT_EQ(reply("PATCH", kPath + "/data", body).body.at("error"), "non-empty patch is required") << body;
  }
  EXPECT_EQ(reply("PUT", kPath + "/reminders", R"({"reminders":[{"at":2}]})").body.at("reminders"),
            json::Value::parse(R"([{"at":2}])"));
  // An empty reminders array removes the field from the note.
  EXPECT_FALSE(reply("PUT", kPath + "/reminders", R"({"reminders":[]})").body.contains("reminders"));
  EXPECT_EQ(reply("PUT", kPath + "/reminders", "{}").body.at("error"), "reminders is required");
  // reminders must be an array; an object is refused with 400.
  EXPECT_EQ(reply("PUT", kPath + "/reminders", R"({"reminders":{}})").status, 400);
  // Outside a note input, a base version that is no integer is no base.
  for (const char* base : {R"("3")", "3.0", "18446744073709551615"}) {
    // A string, a float and a value beyond the signed 64-bit range are each ignored as a base, so
    // the patch passes.
    EXPECT_EQ(reply("PATCH", kPath + "/data", std::string(R"({"patch":{"x":1},"baseVersion":)") + base + "}").status,
              200)
        << base;
  }
  // -1 is an integer and so counts as a base, and it is refused as a conflict.
  EXPECT_EQ(reply("PATCH", kPath + "/data", R"({"patch":{"x":1},"baseVersion":-1})").status, 409);
}

TEST_F(WritesTest, DeleteTrashesThenPurgesAndRestoreBringsBack) {
  put(kId);
  put("n-other");
  // The first DELETE moves the note to the trash: 204 with a null body, and deletedAt set in the
  // store.
  auto trashed = call("DELETE", kPath);
  ASSERT_TRUE(trashed);
  EXPECT_EQ(trashed->first.status, 204);
  EXPECT_TRUE(trashed->first.body.is_null());
  EXPECT_EQ(trashed->second.kind, Kind::Changed);
  EXPECT_TRUE(store->get(kId)->deleted_at);
  // A trashed note is not edited locally.
  EXPECT_FALSE(call("PATCH", kPath, R"({"text":"x"})"));
  EXPECT_FALSE(call("PATCH", kPath + "/data", R"({"patch":{"a":1}})"));
  EXPECT_FALSE(call("PUT", kPath + "/reminders", R"({"reminders":[]})"));

  // Restore clears deletedAt and reports a change.
  auto restored = call("POST", kPath + "/restore");
  ASSERT_TRUE(restored);
  EXPECT_FALSE(restored->first.body.contains("deletedAt"));
  EXPECT_EQ(restored->second.kind, Kind::Changed);
  auto before = store->get(kId)->activity_at;
  auto again = reply("POST", kPath + "/restore");  // not in the trash: written all the same
  // activity_at never moves back, which shows the second restore still wrote the note.
  EXPECT_GE(store->get(kId)->activity_at, before);
  EXPECT_EQ(again.status, 200);

  // Trash the note again so that the next DELETE purges it.
  call("DELETE", kPath);
  auto purged = call("DELETE", kPath);  // second delete: gone for good
  ASSERT_TRUE(purged);
  // A purge reports Removed with the note's id, not Changed.
  EXPECT_EQ(purged->second.kind, Kind::Removed);
  EXPECT_EQ(purged->second.removed_id, kId);
  // The store keeps the trashed note until the server confirms the purge.
  EXPECT_TRUE(store->get(kId)->deleted_at);

  // purge=true removes a note that is not in the trash with a single DELETE.
  auto at_once = call("DELETE", "/api/notes/n-other?purge=true");
  ASSERT_TRUE(at_once);
  EXPECT_EQ(at_once->first.status, 204);
  EXPECT_EQ(at_once->second.kind, Kind::Removed);
  EXPECT_EQ(at_once->second.removed_id, "n-other");
}

}  // namespace
}  // namespace quillet::test
