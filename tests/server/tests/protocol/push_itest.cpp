// Pushed operations: the note is taken as the client sends it, a resent
// operation applies once, and the verdicts tests arm reach the operation the
// client actually sent.
#include "api/models/note.h"
#include "base/date_time.h"
#include "support/stand_in.h"

#include <functional>

namespace quillet::test_server::testing {
namespace {

using quillet::api::models::Note;

// The note as a client holds it: read with the client's own record and written back.
Json as_client_holds(const Json& served) {
  // Reads the served note with the client's Note model and writes it back, so tests push what a
  // client would hold. A note the model cannot read records a failure.
  auto note = Note::from_value(served);
  EXPECT_TRUE(note) << note.error().message << " in " << served.dump();
  // When reading fails, nothing is written back and the line below returns a null Json.
  auto value = note ? note->to_value() : json::Result<json::Value>(Json());
  return value ? *value : Json();
}

// Builds a full update operation with a fresh operation id. It carries the note as held as base,
// the edited note, no purge and an empty local history.
Json update_op(const std::string& id, const Json& base, const Json& note) {
  return {{"operationId", op_id()}, {"noteId", id},    {"kind", "update"},
          {"base", base},           {"note", note},    {"purge", false}, {"localHistory", Json::array()}};
}

// Looks only at the first bootstrap page and returns null when the id is not on it.
Json bootstrap_note(StandInTest& t, const std::string& id) {
  Answer page = t.send("GET", "/api/sync/bootstrap");
  for (const auto& event : page.body["events"]) {
    if (event["noteId"] == id) return event["note"];
  }
  return nullptr;
}

class Push : public StandInTest {};

TEST_F(Push, AnUpdatedNoteIsTakenAsGivenAndServedSo) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    std::function<void(const Json&)> check;
  };
  const Json reminders = Json::array({{{"at", "2025-04-01T08:00:00Z"}, {"text", "call back"}}});
  const Json tasks = Json::array({{{"text", "send minutes"}, {"done", false}}});
  const std::vector<Case> cases = {
      {"a cleared hotkey stays cleared", [](Json& n) { n.erase("hotkey"); },
       [](const Json& n) { EXPECT_FALSE(n.contains("hotkey")); }},
      {"a dropped title is no title", [](Json& n) { n.erase("title"); },
       [](const Json& n) { EXPECT_FALSE(n.contains("title")); }},
      {"reminders and tasks are kept",
       [&](Json& n) {
         n["reminders"] = reminders;
         n["tasks"] = tasks;
         n["aiTags"] = {"follow-up"};
       },
       [&](const Json& n) {
         EXPECT_EQ(n["reminders"], reminders);
         EXPECT_EQ(n["tasks"], tasks);
         EXPECT_EQ(n["aiTags"], Json::array({"follow-up"}));
       }},
      {"an unknown key is kept",
       [](Json& n) {
         n["folded"] = true;
         n["laterKey"] = {{"nested", {1, 2}}};
       },
       [](const Json& n) {
         EXPECT_EQ(n["folded"], true);
         EXPECT_EQ(n["laterKey"], Json({{"nested", {1, 2}}}));
       }},
      {"a changed text replaces the old one", [](Json& n) { n["text"] = "second draft"; },
       [](const Json& n) { EXPECT_EQ(n["text"], "second draft"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // server_id draws a fresh serial on each call, so every case works on a new note even though n
    // is 1 each time.
    std::string id = server_id(1);
    Json created = create(id, {{"text", "first draft"}, {"title", "Standup"}, {"hotkey", "ctrl+alt+1"}});
    Json held = as_client_holds(created);
    Json edited = held;
    // Only the copy changes; held stays the base the update is made against.
    c.edit(edited);

    Answer a = push(update_op(id, held, edited));
    ASSERT_EQ(a.status, 200);
    const Json& echoed = a.body["results"][0]["events"][0]["note"];
    c.check(echoed);
    // The update raises the server version by one and leaves createdAt as created.
    EXPECT_EQ(echoed["version"], created["version"].get<int>() + 1);
    EXPECT_EQ(echoed["createdAt"], created["createdAt"]);
    // The echo must itself be readable by the client model.
    as_client_holds(echoed);

    Answer got = send("GET", "/api/notes/" + id);
    ASSERT_EQ(got.status, 200);
    c.check(got.body);
    // The note read back, and its bootstrap copy, must equal the echo exactly, kept unknown keys
    // included.
    EXPECT_EQ(got.body, echoed);
    EXPECT_EQ(bootstrap_note(*this, id), echoed);
  }
}

TEST_F(Push, TheServerOwnsVersionTimesAndAuthor) {
  std::string id = server_id(2);
  // The userId, version and localRevision sent by the client are overridden: version becomes 1,
  // userId becomes the pushing account, and localRevision is dropped.
  Json created = create(id, {{"userId", "someone else"}, {"version", 40}, {"localRevision", 9}});
  EXPECT_EQ(created["version"], 1);
  EXPECT_EQ(created["userId"], ann.user_id);
  EXPECT_FALSE(created.contains("localRevision"));
  // syncRevision equals the revision of the latest feed entry, the one this create made.
  EXPECT_EQ(created["syncRevision"], server.library({{"email", "ann@example.com"}})["feed"].back()["revision"]);
  EXPECT_EQ(created["createdAt"], "2025-03-01T09:00:00Z");
}

TEST_F(Push, ACreateForAnIdTheServerHoldsIsRefusedAndChangesNothing) {
  std::string id = server_id(3);
  Json first = create(id, {{"text", "original"}});
  Json again = as_client_holds(first);
  again["text"] = "impostor";
  // A second create for an id the server already holds, with new text.
  Answer a = push({{"operationId", op_id()}, {"noteId", id}, {"kind", "create"}, {"note", again}});
  ASSERT_EQ(a.status, 200);
  // The refusal comes inside results under status 200 with no events. The library keeps one note,
  // one feed entry and the original text.
  EXPECT_EQ(a.body["results"][0]["error"], "note exists");
  EXPECT_FALSE(a.body["results"][0].contains("events"));
  Json lib = server.library({{"email", "ann@example.com"}});
  EXPECT_EQ(lib["notes"].size(), 1u);
  EXPECT_EQ(lib["feed"].size(), 1u);
  EXPECT_EQ(send("GET", "/api/notes/" + id).body["text"], "original");
}

TEST_F(Push, ATemporaryIdIsReplacedAndNamedAsPrevious) {
  // A create under a local id is given a server id; the event names the local one as previousId,
  // and its note carries the new id.
  Answer a = push({{"operationId", op_id()}, {"noteId", "local-7"}, {"kind", "create"},
                   {"note", {{"id", "local-7"}, {"text", "x"}}}});
  const Json& event = a.body["results"][0]["events"][0];
  EXPECT_EQ(event["previousId"], "local-7");
  EXPECT_EQ(event["note"]["id"], event["noteId"]);
  EXPECT_NE(event["noteId"], "local-7");
}

TEST_F(Push, AnUnreadableCreatedAtIsIgnored) {
  // A word, an impossible day, a space in place of T, and a number are each unreadable as
  // createdAt.
  for (Json bad : {Json("yesterday"), Json("2025-02-30T10:00:00Z"), Json("2025-01-01 10:00:00"), Json(17)}) {
    SCOPED_TRACE(bad.dump());
    // Each pass takes a fresh id, so each create is of a new note.
    Json pushed = create(server_id(4), {{"createdAt", bad}});
    EXPECT_TRUE(base::DateTime::parse(pushed["createdAt"].get<std::string>())) << pushed["createdAt"];
    // The server puts a readable time of its own in place of the bad value, both for the sync push
    // and for a plain POST to /api/notes.
    EXPECT_NE(pushed["createdAt"], bad);
    Answer posted = send("POST", "/api/notes", {{"text", "x"}, {"createdAt", bad}});
    ASSERT_EQ(posted.status, 200);
    EXPECT_TRUE(base::DateTime::parse(posted.body["createdAt"].get<std::string>())) << posted.body["createdAt"];
  }
  // A readable value with fractional seconds and an offset is kept exactly as sent.
  Answer kept = send("POST", "/api/notes", {{"text", "x"}, {"createdAt", "2024-05-01T10:00:00.5+02:00"}});
  EXPECT_EQ(kept.body["createdAt"], "2024-05-01T10:00:00.5+02:00");
}

TEST_F(Push, ATrashedNoteIsServedWithItsDeletedAtAndAPurgedOneIsGone) {
  std::string trashed = server_id(5);
  std::string purged = server_id(6);
  Json note = as_client_holds(create(trashed));
  create(purged);
  note["deletedAt"] = "2025-03-02T10:00:00Z";
  // A delete without purge keeps the note and records the deletedAt the client set.
  Answer a = push({{"operationId", op_id()}, {"noteId", trashed}, {"kind", "delete"}, {"note", note}, {"purge", false}});
  EXPECT_EQ(a.body["results"][0]["events"][0]["note"]["deletedAt"], "2025-03-02T10:00:00Z");
  // A delete with purge carries no note and removes it from the library.
  push({{"operationId", op_id()}, {"noteId", purged}, {"kind", "delete"}, {"note", nullptr}, {"purge", true}});

  Answer got = send("GET", "/api/notes/" + trashed);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body["deletedAt"], "2025-03-02T10:00:00Z");
  EXPECT_EQ(bootstrap_note(*this, trashed)["deletedAt"], "2025-03-02T10:00:00Z");
  EXPECT_EQ(send("GET", "/api/notes/" + purged).status, 404);
  // The purged note is missing from bootstrap, and the last changes event marks it purged.
  EXPECT_TRUE(bootstrap_note(*this, purged).is_null());
  Answer changes = send("GET", "/api/sync/changes?cursor=0");
  EXPECT_EQ(changes.body["events"].back()["purged"], true);

  // A restore sending the note with deletedAt set still clears it from what is served.
  push({{"operationId", op_id()}, {"noteId", trashed}, {"kind", "restore"}, {"note", note}});
  EXPECT_FALSE(send("GET", "/api/notes/" + trashed).body.contains("deletedAt"));
}

TEST_F(Push, AnAnswerLostAfterTheChangeWasStoredLeavesOneChangeAfterTheResend) {
  std::string id = server_id(7);
  Json op = {{"operationId", op_id()}, {"noteId", id}, {"kind", "create"},
             {"note", {{"id", id}, {"text", "once"}}}, {"localHistory", Json::array()}};
  // dropAfter lets the push be applied and then loses the answer, so send reports status 0.
  server.add_fault({{"path", "/api/sync/push"}, {"dropAfter", true}});
  Answer lost = push(op);
  EXPECT_EQ(lost.status, 0) << "the answer should have been lost";
  // The one feed entry shows the change was stored although no answer came.
  EXPECT_EQ(server.library({{"email", "ann@example.com"}})["feed"].size(), 1u);

  Answer resent = push(op);
  ASSERT_EQ(resent.status, 200);
  // The resend with the same operationId gets the stored result instead of being applied again. A
  // third send returns an identical body, and the library keeps one note and one feed entry.
  EXPECT_EQ(resent.body["results"][0]["operationId"], op["operationId"]);
  EXPECT_EQ(resent.body["results"][0]["events"][0]["note"]["text"], "once");
  EXPECT_EQ(push(op).body, resent.body);
  Json lib = server.library({{"email", "ann@example.com"}});
  EXPECT_EQ(lib["feed"].size(), 1u);
  EXPECT_EQ(lib["notes"].size(), 1u);
}

TEST_F(Push, ArmedVerdictsAnswerTheOperationTheyMatch) {
  std::string mine = server_id(8);
  std::string other = server_id(9);
  Json held = as_client_holds(create(mine, {{"text", "server's"}}));
  create(other);
  // Feed size after both creates. Each applied push below adds one entry; an operation a verdict
  // answers adds none.
  std::size_t feed = server.library({{"email", "ann@example.com"}})["feed"].size();
  Json edited = held;
  edited["text"] = "client's";

  struct Case {
    Json verdict;
    int status;
    std::function<void(const Json& body, const std::string& op, const Json& current)> check;
  };
  // retry gives a per-operation error with retry true. error matched by kind update gives the
  // armed message. conflict answers the whole request with 409 and the note the server holds.
  const std::vector<Case> cases = {
      {{{"verdict", "retry"}, {"noteId", mine}}, 200,
       [](const Json& body, const std::string& op, const Json&) {
         EXPECT_EQ(body["results"][0], Json({{"operationId", op}, {"error", "try again later"}, {"retry", true}}));
       }},
      {{{"verdict", "error"}, {"kind", "update"}, {"error", "too long"}}, 200,
       [](const Json& body, const std::string& op, const Json&) {
         EXPECT_EQ(body["results"][0], Json({{"operationId", op}, {"error", "too long"}}));
       }},
      {{{"verdict", "conflict"}, {"noteId", mine}}, 409,
       [](const Json& body, const std::string&, const Json& current) { EXPECT_EQ(body["note"], current); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verdict.dump());
    server.add_push_verdict(c.verdict);
    // An operation the verdict does not fit passes untouched...
    Json unrelated = {{"operationId", op_id()}, {"noteId", other}, {"kind", "restore"}};
    // A restore of the other note fits none of the verdict's fields, so it is applied and adds a
    // feed entry.
    EXPECT_TRUE(push(unrelated).body["results"][0].contains("events"));
    ++feed;
    // ...and the one it fits gets it, under its own operation id, and is not applied.
    Json current = send("GET", "/api/notes/" + mine).body;
    // Each update carries a fresh operation id, so here the verdict matches by noteId or kind, not
    // by id.
    Json op = update_op(mine, held, edited);
    Answer a = push(op);
    EXPECT_EQ(a.status, c.status);
    c.check(a.body, op["operationId"], current);
    // The feed did not grow, so the operation the verdict answered was not applied.
    EXPECT_EQ(server.library({{"email", "ann@example.com"}})["feed"].size(), feed);
    // Used up: the same operation sent again is applied.
    EXPECT_EQ(push(op).body["results"][0]["events"][0]["note"]["text"], "client's");
    ++feed;
    // held is refreshed so the next case's update is based on the note the server now holds.
    held = as_client_holds(send("GET", "/api/notes/" + mine).body);
  }
  // A verdict for an operation id waits for exactly that operation.
  Json op = update_op(mine, held, edited);
  server.add_push_verdict({{"verdict", "error"}, {"operationId", op["operationId"]}});
  // An update under another operation id passes the verdict armed for op's id.
  EXPECT_TRUE(push(update_op(mine, held, edited)).body["results"][0].contains("events"));
  // The matching operation is refused; a verdict with no error text gives "rejected".
  EXPECT_EQ(push(op).body["results"][0]["error"], "rejected");
}

TEST_F(Push, HistoryTravelsWithTheChangeAndTheBootstrap) {
  std::string id = server_id(10);
  Json held = as_client_holds(create(id));
  Json entry = {{"id", "h-1"}, {"noteId", id}, {"kind", "local-concurrency"}};
  // The update sends the held note unchanged with one localHistory entry.
  Answer a = push({{"operationId", op_id()}, {"noteId", id}, {"kind", "update"}, {"note", held},
                   {"localHistory", Json::array({entry})}});
  // The entry comes back in the push event's history, and again in the bootstrap event of the only
  // note.
  EXPECT_EQ(a.body["results"][0]["events"][0]["history"], Json::array({entry}));
  Answer page = send("GET", "/api/sync/bootstrap");
  EXPECT_EQ(page.body["events"][0]["history"], Json::array({entry}));
}

}  // namespace
}  // namespace quillet::test_server::testing
