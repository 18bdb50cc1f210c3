// One upload pass at a time against the stand-in server: the note step's
// branches, the transcript in batches, cloud audio chunks, and what happens
// when the account changes or the server fails half-way.
#include "api/client.h"
#include "meeting/upload.h"
#include "runtime/runtime.h"
#include "support/journal_fixture.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace quillet::meeting::test {
namespace {

namespace fs = std::filesystem;
using api::ApiError;
using json::Value;
using upload::upload_meeting;

// Records what the upload reports; refuses the account from a given check on.
class RecordingHost : public upload::MeetingHost {
 public:
  // Counts every check and hands the 1-based call number to before_check before answering. Only
  // "owner-1" is accepted, and only while the call number is below refuse_from. With refuse_from =
  // 3, calls 1 and 2 pass and every later call is refused.
  api::Task<bool> require_account(const api::ApiClient&, const std::string& owner) override {
    const int call = ++checks;
    if (before_check) before_check(call);
    co_return owner == "owner-1" && (refuse_from == 0 || call < refuse_from);
  }
  // Keeps every event in arrival order so tests can filter them with of_type.
  void emit(Value event) override { events.push_back(std::move(event)); }
  void finished(const std::string& note_id) override { finished_notes.push_back(note_id); }

  std::vector<Value> of_type(const std::string& type) const {
    std::vector<Value> out;
    for (const auto& e : events) {
      if (e["type"] == type) out.push_back(e);
    }
    return out;
  }

  // Reset to 0 by a test that wants the refuse_from numbering to start over.
  int checks = 0;
  int refuse_from = 0;  // 0: never
  // Runs inside each account check, which lets a test change the journal or the server at a known
  // point in the pass.
  std::function<void(int)> before_check;
  std::vector<Value> events;
  std::vector<std::string> finished_notes;
};

class UploadTest : public JournalTest {
 protected:
  // Signs in on the test server so the client's requests carry a valid token.
  UploadTest() {
    client.set_token(server.sign_in("someone@example.com"));
  }
  // Runs one upload pass to completion. The ApiResult is an error when the pass stops on a
  // failure. The bool inside is true when the meeting is kept for a later try, as with the 404
  // finish below, and false otherwise.
  api::ApiResult<bool> pass(Record record) {
    return runtime->block_on(upload_meeting(host, client, journal, std::move(record)));
  }
  // Loads the saved record again each time, so a pass starts from whatever earlier passes stored.
  api::ApiResult<bool> pass() { return pass(journal.load(kId).value()); }
  // The requests the server received, as "METHOD path".
  std::vector<std::string> calls() {
    // Sign-in traffic (paths under /api/auth) is folded into "auth" and then removed, so
    // comparisons see only meeting and note requests.
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r["path"].get<std::string>().rfind("/api/auth", 0) == 0
                                                              ? "auth"
                                                              : r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    out.erase(std::remove(out.begin(), out.end(), "auth"), out.end());
    return out;
  }
  Value last_body(const std::string& method_path) {
    Value found;
    // Each later match overwrites found, so the body of the last matching request is returned, or
    // an empty Value if none matched.
    for (const auto& r : server.requests()) {
      if (r["method"].get<std::string>() + " " + r["path"].get<std::string>() == method_path) {
        found = Value::parse(r["body"].get<std::string>(), nullptr, false);
      }
    }
    return found;
  }
  // A note on the server, made from a note input.
  api::models::Note server_note(const Value& input) {
    // Creates the note directly through the client, outside any upload pass, so the note step
    // finds it already on the server.
    auto made = runtime->block_on(client.create_note(api::models::NoteInput::from_value(input).value()));
    return made.value();
  }
  // base_url points at the test server, and the end time and the 1800 s duration are what the
  // finish body must carry.
  Record meeting(bool finished = true, std::string mode = "local") {
    Record r = record();
    r.finished = finished;
    r.recognition_mode = std::move(mode);
    r.base_url = server.base_url();
    r.ended_at = "2026-03-01T10:30:00Z";
    r.duration_sec = 1800;
    return r;
  }
  static std::string path(const char* tail) { return std::string("/api/meetings/") + kId + "/" + tail; }

  quillet::testing::TestServer server;
  // create returns a result; its runtime is moved out here, and pass drives every upload on it
  // with block_on.
  std::unique_ptr<runtime::Runtime> runtime = std::move(*runtime::Runtime::create());
  api::ApiClient client{runtime->executor(), server.base_url(), "companion", api::Application{"companion", "0.9.3"}};
  RecordingHost host;
};

// 450 lines go up in batches of at most 200: sizes 200, 200 and 50, starting at seq 0, 200 and
// 400. The finish then carries lastSeq 449. After that the record and the transcript are deleted
// and one "finished" event reports 450 segments.
TEST_F(UploadTest, SendsTheTranscriptInBatchesThenFinishesAndForgets) {
  journal.save(meeting());
  transcript(kId, 450);
  server.clear_requests();
  auto result = pass();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_FALSE(*result);
  EXPECT_EQ(calls(), (std::vector<std::string>{"PUT " + path("segments"), "PUT " + path("segments"),
                                               "PUT " + path("segments"), "POST " + path("finish")}));
  std::vector<size_t> sizes;
  std::vector<int64_t> firsts;
  for (const auto& r : server.requests()) {
    if (r["method"] != "PUT") continue;
    Value body = Value::parse(r["body"].get<std::string>());
    sizes.push_back(body["segments"].size());
    firsts.push_back(body["segments"][0]["seq"].get<int64_t>());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{200, 200, 50}));
  EXPECT_EQ(firsts, (std::vector<int64_t>{0, 200, 400}));
  EXPECT_EQ(last_body("POST " + path("finish")),
            (Value{{"endedAt", "2026-03-01T10:30:00Z"}, {"durationSec", 1800}, {"lastSeq", 449}}));
  EXPECT_FALSE(fs::exists(journal.record_path(kId)));
  EXPECT_FALSE(fs::exists(journal.segments_path(kId)));
  ASSERT_EQ(host.of_type("finished").size(), 1u);
  EXPECT_EQ(host.of_type("finished")[0]["note"]["segments"], 450);
  EXPECT_TRUE(host.finished_notes.empty());  // no note
}

TEST_F(UploadTest, AFailedBatchResumesAtItsFirstLine) {
  journal.save(meeting());
  transcript(kId, 450);
  // The hook sees the saved sent reach 200 only after the first batch's answer has been stored. It
  // then makes the connection drop on the next PUT, exactly once.
  bool armed = false;
  host.before_check = [&](int) {
    auto r = journal.load(kId);
    if (!armed && r && r->sent == 200) {
      server.add_fault({{"method", "PUT"}, {"path", path("segments")}, {"drop", true}});
      armed = true;
    }
  };
  ASSERT_FALSE(pass());  // the connection dropped during the second batch
  // sent stays at 200, so the second pass's first PUT must begin at seq 200 instead of resending
  // the first batch.
  EXPECT_EQ(journal.load(kId)->sent, 200u);

  server.clear_requests();
  ASSERT_TRUE(pass());
  auto first = Value::parse(server.requests()[0]["body"].get<std::string>());
  EXPECT_EQ(first["segments"][0]["seq"], 200);
  EXPECT_FALSE(fs::exists(journal.record_path(kId)));
}

TEST_F(UploadTest, AStillRecordingMeetingSendsWhatExistsAndStopsBeforeTheFinish) {
  // An unfinished record whose sent already equals the 10 stored lines has nothing to send and
  // must not finish, so the server sees no request at all.
  Record r = meeting(/*finished*/ false);
  r.sent = 10;
  journal.save(r);
  transcript(kId, 10);
  server.clear_requests();
  EXPECT_EQ(pass(), false);
  EXPECT_TRUE(calls().empty());
  // A record claiming more than the transcript holds sends nothing and finishes.
  journal.save(meeting());
  journal.set_sent(kId, 20);
  EXPECT_EQ(pass(), false);
  EXPECT_EQ(calls(), std::vector<std::string>{"POST " + path("finish")});
}

// The PUT is sent, but the refusal at check 3 arrives after its answer. That answer is discarded,
// so sent stays 0 and no event is emitted.
TEST_F(UploadTest, AnAccountChangeDuringARequestDropsItsAnswer) {
  journal.save(meeting());
  transcript(kId, 5);
  host.refuse_from = 3;  // 1: the pass, 2: before the batch, 3: after its answer
  auto result = pass();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ApiError::Kind::Unauthorized);
  EXPECT_EQ(calls(), std::vector<std::string>{"PUT " + path("segments")});
  EXPECT_EQ(journal.load(kId)->sent, 0u);
  EXPECT_TRUE(host.events.empty());

  host.checks = 0;
  // Refused at the very first check, the pass makes no request.
  host.refuse_from = 1;
  server.clear_requests();
  EXPECT_EQ(pass().error().kind, ApiError::Kind::Unauthorized);
  EXPECT_TRUE(calls().empty());
}

// In every case the note step starts from a saved note_id with pending_check set. A meeting note
// with this meeting's clientId is kept as it is. A meeting note with some other non-meeting
// clientId is adopted through a PATCH. A note of another recording, an already processed meeting,
// or a non-meeting note is replaced by a new one. The new note takes its title from the old title
// or the old data title.
TEST_F(UploadTest, TheNoteCheckConfirmsAdoptsOrReplacesTheNote) {
  const std::string other_recording = "meeting-9f8e7d6c-5b4a-4392-8170-6a5b4c3d2e1f";
  struct Case {
    const char* name;
    Value note;
    bool patched;      // adopted through a PATCH
    bool replaced;     // a note of its own was made
    Value new_data;    // the data of the note of its own
  } cases[] = {
      {"confirmed", {{"type", "meeting"}, {"clientId", kId}}, false, false, nullptr},
      {"adopted", {{"type", "meeting"}, {"clientId", "abc"}, {"title", "Standup"}}, true, false, nullptr},
      {"another recording's", {{"type", "meeting"}, {"clientId", other_recording}, {"title", "  Sync  "}}, false,
       true, {{"title", "  Sync  "}, {"autoTitle", "  Sync  "}}},
      {"processed", {{"type", "meeting"}, {"data", {{"status", "done"}, {"title", " Plan "}}}}, false, true,
       {{"title", "Plan"}, {"autoTitle", "Plan"}}},
      {"not a meeting", {{"type", "note"}, {"title", "   "}}, false, true, Value::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto note = server_note(c.note);
    Record r = meeting();
    r.note_id = note.id;
    r.pending_check = true;
    journal.save(r);
    host.events.clear();
    host.finished_notes.clear();
    server.clear_requests();
    ASSERT_TRUE(pass());
    auto seen = calls();
    // A PATCH on the old note's id marks adoption; a "note_created" event marks replacement.
    const bool patched = std::find(seen.begin(), seen.end(), "PATCH /api/notes/" + note.id) != seen.end();
    EXPECT_EQ(patched, c.patched);
    auto created = host.of_type("note_created");
    EXPECT_EQ(created.size(), c.replaced ? 1u : 0u);
    const Value finish = last_body("POST " + path("finish"));
    // When replaced, the finish names the new note's id. The new note body copies the title into
    // both title and autoTitle: untrimmed from the top-level title, trimmed from data, and left
    // out when the title is blank.
    if (c.replaced) {
      ASSERT_EQ(created.size(), 1u);
      EXPECT_NE(created[0]["noteId"], note.id);
      EXPECT_EQ(finish["noteId"], created[0]["noteId"]);
      EXPECT_EQ(last_body("POST /api/notes"),
                (Value{{"type", "meeting"}, {"clientId", kId}, {"data", c.new_data}, {"text", ""},
                       {"tags", Value::array()}, {"links", Value::array()}, {"images", Value::array()}}));
    } else {
      EXPECT_EQ(finish["noteId"], note.id);
      EXPECT_EQ(host.finished_notes, std::vector<std::string>{note.id});
    }
  }
}

// A note id the server does not know leaves note_id and pending_check untouched while recording
// continues. Once the meeting has ended, the same record gets a new note and is forgotten.
TEST_F(UploadTest, AMissingNoteWaitsWhileRecordingAndIsReplacedOnceEnded) {
  Record r = meeting(/*finished*/ false);
  r.note_id = "0123456789abcdef01234567";
  r.pending_check = true;
  journal.save(r);
  EXPECT_EQ(pass(), false);
  EXPECT_EQ(journal.load(kId)->note_id, r.note_id);
  EXPECT_TRUE(journal.load(kId)->pending_check);

  r.finished = true;
  journal.save(r);
  ASSERT_TRUE(pass());
  ASSERT_EQ(host.of_type("note_created").size(), 1u);
  EXPECT_FALSE(fs::exists(journal.record_path(kId)));
}

TEST_F(UploadTest, MarksAreSentOnceAndOnlyObjects) {
  const auto note = server_note({{"type", "meeting"}, {"clientId", kId}});
  Record r = meeting(/*finished*/ false);
  r.note_id = note.id;
  // A mark that is not a JSON object is cleared without any request.
  r.pending_mark = true;
  journal.save(r);
  server.clear_requests();
  EXPECT_EQ(pass(), false);
  EXPECT_FALSE(journal.load(kId)->pending_mark);
  EXPECT_TRUE(calls().empty());

  // An object mark is sent once as {"patch": mark} to the note's data and then cleared.
  journal.save([&] { Record m = r; m.pending_mark = Value{{"status", "transcribing"}}; return m; }());
  EXPECT_EQ(pass(), false);
  EXPECT_FALSE(journal.load(kId)->pending_mark);
  EXPECT_EQ(last_body("PATCH /api/notes/" + note.id + "/data"), (Value{{"patch", {{"status", "transcribing"}}}}));

  // A mark on a note that is gone stays, and the pass ends quietly.
  r.note_id = "0123456789abcdef01234567";
  r.pending_mark = Value{{"status", "x"}};
  journal.save(r);
  EXPECT_EQ(pass(), false);
  EXPECT_TRUE(journal.load(kId)->pending_mark);
}

TEST_F(UploadTest, APendingCreateThatIsNoNoteInputIsMalformed) {
  Record r = meeting();
  // {"title": 5} cannot be read as a note input, so the pass fails as Malformed before any request
  // is made.
  r.pending_create = Value{{"title", 5}};
  journal.save(r);
  auto result = pass();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ApiError::Kind::Malformed);
  EXPECT_TRUE(calls().empty());
}

TEST_F(UploadTest, TheFinishUnknownToTheServerAsksForALaterTry) {
  journal.save(meeting());
  // Every finish is answered 404, so the pass asks for a later try and the record stays on disk.
  server.add_fault({{"path", path("finish")}, {"status", 404}, {"body", "{\"error\":\"no such meeting\"}"}});
  EXPECT_EQ(pass(), true);
  EXPECT_TRUE(fs::exists(journal.record_path(kId)));
}

// Chunks written as 12, 3, 7 go up in seq order 3, 7, 12. pendingAudio counts down 2, 1, 0. Each
// chunk's seq becomes its segment's seq, so chunk 3 starts at 3000 ms and the finish's lastSeq is
// 12. The single cloud_pending event has a null code because nothing failed.
TEST_F(UploadTest, CloudChunksAreTranscribedInOrder) {
  journal.save(meeting(true, "cloud"));
  for (uint64_t seq : {12, 3, 7}) chunk(journal.audio_dir(kId), seq, seq * 1000, seq * 1000 + 500);
  auto result = pass();
  ASSERT_TRUE(result) << result.error().display();
  std::vector<std::string> audio;
  for (const auto& r : server.requests()) {
    if (r["path"] == path("audio")) {
      for (const auto& part : r["parts"]) {
        if (part["name"] == "seq") audio.push_back(part["content"]);
      }
    }
  }
  EXPECT_EQ(audio, (std::vector<std::string>{"3", "7", "12"}));
  std::vector<int> pending;
  for (const auto& e : host.of_type("upload")) pending.push_back(e["pendingAudio"]);
  EXPECT_EQ(pending, (std::vector<int>{2, 1, 0}));
  auto segments = host.of_type("segment");
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0]["clientId"], kId);
  EXPECT_EQ(segments[0]["startMs"], 3000);
  ASSERT_EQ(host.of_type("cloud_pending").size(), 1u);
  EXPECT_EQ(host.of_type("cloud_pending")[0]["code"], nullptr);
  // The three transcript lines went up and the meeting finished.
  EXPECT_EQ(last_body("PUT " + path("segments"))["segments"].size(), 3u);
  EXPECT_EQ(last_body("POST " + path("finish"))["lastSeq"], 12);
  EXPECT_FALSE(fs::exists(journal.record_path(kId)));
}

TEST_F(UploadTest, CloudChunkFormCarriesTheDescription) {
  journal.save(meeting(false, "cloud"));
  // The description has a numeric speaker, no startMs and an echoFree flag; the parts below show
  // how each is carried in the form.
  write(journal.audio_dir(kId) / "4.json", R"({"seq":4,"speaker":3,"endMs":900,"echoFree":false})");
  write(journal.audio_dir(kId) / "4.wav", std::string("RIFF\0\0\0\0WAVEdata", 16));
  ASSERT_TRUE(pass());
  std::map<std::string, Value> parts;
  for (const auto& r : server.requests()) {
    if (r["path"] == path("audio")) {
      for (const auto& p : r["parts"]) parts[p["name"]] = p;
    }
  }
  EXPECT_EQ(parts.count("echoFree"), 0u);
  // The numeric speaker arrives as an empty part and the missing startMs as the text "null". The
  // audio part always has the same file name and content type, whatever the chunk's name.
  EXPECT_EQ(parts["speaker"]["content"], "");
  EXPECT_EQ(parts["startMs"]["content"], "null");
  EXPECT_EQ(parts["endMs"]["content"], "900");
  EXPECT_EQ(parts["file"]["fileName"], "meeting.wav");
  EXPECT_EQ(parts["file"]["contentType"], "audio/wav");
}

// Each chunk gets its own refusal: chunk 1 is answered 422 and skipped, chunk 2 is answered 413
// and moved to the unsent folder, chunk 3 is transcribed, and chunk 4 is never sent. skipped
// counts chunks 1 and 4, and unsent rises to 1 at the second upload event.
TEST_F(UploadTest, RefusedChunksAreSkippedOrSetAsideAndRetriedADayLater) {
  journal.save(meeting(true, "cloud"));
  for (uint64_t seq : {1, 2, 3, 4}) chunk(journal.audio_dir(kId), seq);
  write(journal.audio_dir(kId) / "1.wav", wav(20));               // the server cannot process it: 422
  write(journal.audio_dir(kId) / "2.wav", wav(2 * 1024 * 1024));  // too large for the server: 413
  write(journal.audio_dir(kId) / "4.wav", "not audio at all");    // never sent
  ASSERT_TRUE(pass());

  // 1 skipped by the server, 2 set aside, 3 transcribed, 4 skipped here.
  ASSERT_EQ(journal.unsent_chunks(kId).size(), 1u);
  EXPECT_EQ(journal.unsent_chunks(kId)[0].seq, 2u);
  Record r = journal.load(kId).value();
  EXPECT_EQ(r.skipped, 2u);
  EXPECT_TRUE(r.uploaded);
  EXPECT_EQ(journal.segments(kId)->size(), 1u);
  std::vector<int> unsent;
  for (const auto& e : host.of_type("upload")) unsent.push_back(e["unsent"]);
  EXPECT_EQ(unsent, (std::vector<int>{0, 1, 1, 1}));
  EXPECT_EQ(host.of_type("finished").size(), 1u);

  // Still refused: another try a day later, and nothing reported.
  host.events.clear();
  ASSERT_TRUE(pass());
  // Still refused, the set-aside chunk pushes retry_after about one day (86,400 s) past now. The
  // check allows 60 s either way, and no event is emitted.
  auto retry = base::DateTime::parse(journal.load(kId)->retry_after.value()).value();
  EXPECT_NEAR(static_cast<double>(retry.unix_seconds() - base::DateTime::now_utc().unix_seconds()), 86'400, 60);
  EXPECT_TRUE(host.events.empty());

  // Accepted at last: the meeting is forgotten with no request but the audio.
  write(journal.unsent_dir(kId) / "2.wav", wav(100));
  server.clear_requests();
  auto last = pass();
  ASSERT_TRUE(last) << last.error().display();
  EXPECT_EQ(calls(), std::vector<std::string>{"POST " + path("audio")});
  EXPECT_FALSE(fs::exists(journal.record_path(kId)));
}

// Every status that says the server will not take this chunk as it is sets
// the chunk aside on this device, not only the size and format refusals.
TEST_F(UploadTest, EveryRefusingStatusSetsTheChunkAside) {
  journal.save(meeting(true, "cloud"));
  // Each status is injected for exactly one audio request, so chunks 1 to 4 each meet one of them
  // in seq order. All four are set aside, and none counts as skipped.
  const int statuses[] = {400, 409, 413, 415};
  uint64_t seq = 0;
  for (int status : statuses) {
    chunk(journal.audio_dir(kId), ++seq);
    server.add_fault({{"path", path("audio")}, {"status", status}, {"count", 1}});
  }
  auto result = pass();
  ASSERT_TRUE(result) << result.error().display();
  std::vector<uint64_t> aside;
  for (const auto& c : journal.unsent_chunks(kId)) aside.push_back(c.seq);
  EXPECT_EQ(aside, (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_TRUE(journal.audio_chunks(kId).empty());
  EXPECT_EQ(journal.load(kId)->skipped, 0u);
}

// Chunk 1's audio is a symlink, chunk 2's is 9 MiB and chunk 3 has none. All three are skipped
// without any request, and the symlink's target is left in place.
TEST_F(UploadTest, ChunksThatAreNoPlainWavFilesAreSkippedUnsent) {
  journal.save(meeting(false, "cloud"));
  chunk(journal.audio_dir(kId), 1);
  chunk(journal.audio_dir(kId), 2);
  chunk(journal.audio_dir(kId), 3, 0, 1000, /*with_audio*/ false);
  fs::remove(journal.audio_dir(kId) / "1.wav");
  write(temp.path() / "secret.wav", wav(100));
  fs::create_symlink(temp.path() / "secret.wav", journal.audio_dir(kId) / "1.wav");
  write(journal.audio_dir(kId) / "2.wav", wav(9 * 1024 * 1024));
  ASSERT_TRUE(pass());
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(journal.load(kId)->skipped, 3u);
  EXPECT_TRUE(journal.audio_chunks(kId).empty());
  EXPECT_TRUE(fs::exists(temp.path() / "secret.wav"));
}

// Each case fails the pass as Malformed and leaves chunk 7 in the audio folder. A mismatched or
// cut-off description stops before any request. A bad transcript answer stops after exactly one
// audio request. forget clears the meeting before the next case.
TEST_F(UploadTest, CloudRunsStopAtChunksTheyCannotTrust) {
  struct Case {
    const char* name;
    std::string description;  // of chunk 7
    std::optional<std::string> answer;  // a faulted answer of the server
    ApiError::Kind kind;
    std::string text;
  } cases[] = {
      {"sequence mismatch", R"({"seq": 8})", std::nullopt, ApiError::Kind::Malformed, "audio sequence mismatch"},
      {"torn description", "{\"seq\": 7,\n", std::nullopt, ApiError::Kind::Malformed, "at line 2 column 0"},
      {"answer without a text", R"({"seq": 7})", R"({"segment": {"seq": 7, "text": 42}})", ApiError::Kind::Malformed,
       "invalid cloud transcript"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal.save(meeting(false, "cloud"));
    write(journal.audio_dir(kId) / "7.json", c.description);
    write(journal.audio_dir(kId) / "7.wav", wav(100));
    server.clear_requests();
    if (c.answer) server.add_fault({{"path", path("audio")}, {"status", 200}, {"body", *c.answer}});
    auto result = pass();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_NE(result.error().text.find(c.text), std::string::npos) << result.error().text;
    EXPECT_EQ(journal.audio_chunks(kId).size(), 1u);  // the chunk stays for a later pass
    const auto seen = calls();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "POST " + path("audio")), c.answer ? 1 : 0);
    journal.forget(kId);
  }
}

// seq 5 is already in the transcript, so its chunk is deleted without a request and reported in a
// single upload event.
TEST_F(UploadTest, AChunkAlreadyInTheTranscriptIsRemovedUnsent) {
  journal.save(meeting(false, "cloud"));
  ASSERT_TRUE(journal.append_segment(kId, Value{{"seq", 5}, {"text", "heard before"}}));
  chunk(journal.audio_dir(kId), 5);
  ASSERT_TRUE(pass());
  EXPECT_TRUE(journal.audio_chunks(kId).empty());
  const auto seen = calls();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "POST " + path("audio")), 0);
  EXPECT_EQ(host.of_type("upload").size(), 1u);
}

TEST_F(UploadTest, TranscriptLagIsRecordedAgainstTheChunksEnd) {
  Record r = meeting(false, "cloud");
  // The meeting started about 44.5 s before the current whole second, and chunk 1 ends 30 s in.
  // The lag from that end to the upload is therefore roughly 15 s; the 2 s tolerance covers the
  // rounding and the pass's own time.
  const auto started = base::DateTime::from_unix(base::DateTime::now_utc().unix_seconds() - 45, 500'000'000);
  r.started_at = rfc3339(started);
  journal.save(r);
  chunk(journal.audio_dir(kId), 1, 20'000, 30'000);
  ASSERT_TRUE(pass());
  auto lag = journal.pending_diagnostics("owner-1", server.base_url(), "linux");
  ASSERT_EQ(lag.size(), 1u);
  EXPECT_EQ(lag[0].path.filename(), std::string("lag-") + (kId + 8) + ".json");
  EXPECT_NEAR(lag[0].event["seconds"].get<double>(), 15.5, 2.0);

  // A chunk end that is no integer records no lag.
  fs::remove(lag[0].path);
  // An endMs of 1.5 is not a whole number of milliseconds, so this chunk produces no lag file.
  write(journal.audio_dir(kId) / "2.json", R"({"seq":2,"endMs":1.5})");
  write(journal.audio_dir(kId) / "2.wav", wav(100));
  ASSERT_TRUE(pass());
  EXPECT_TRUE(journal.pending_diagnostics("owner-1", server.base_url(), "linux").empty());
}

TEST_F(UploadTest, CloudFailuresBecomeTheMeetingsCloudError) {
  journal.save(meeting(false, "cloud"));
  chunk(journal.audio_dir(kId), 1);
  chunk(journal.audio_dir(kId), 2);
  // A 429 on the audio fails the pass as RateLimited. The meeting's cloud_error becomes
  // "cloud_busy", and both chunks stay for the next pass.
  server.add_fault({{"path", path("audio")}, {"status", 429}});
  auto result = pass();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ApiError::Kind::RateLimited);
  EXPECT_EQ(journal.load(kId)->cloud_error, "cloud_busy");
  EXPECT_EQ(host.of_type("cloud_pending").back()["code"], "cloud_busy");
  EXPECT_EQ(journal.audio_chunks(kId).size(), 2u);

  // A successful pass clears cloud_error and reports a null code.
  ASSERT_TRUE(pass());
  EXPECT_FALSE(journal.load(kId)->cloud_error);
  EXPECT_EQ(host.of_type("cloud_pending").back()["code"], nullptr);
  EXPECT_EQ(journal.segments(kId)->size(), 2u);

  // A server that cannot be reached during the note step.
  api::ApiClient offline{runtime->executor(), "http://127.0.0.1:" + std::to_string(quillet::testing::unused_port()),
                         "companion", api::Application{"companion", "0.9.3"}};
  Record r = journal.load(kId).value();
  // pending_create forces a note request, which this client cannot deliver because nothing listens
  // on its port. The Offline failure is stored as "cloud_offline".
  r.pending_create = Value{{"type", "meeting"}};
  journal.save(r);
  auto down = runtime->block_on(upload_meeting(host, offline, journal, r));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().kind, ApiError::Kind::Offline);
  EXPECT_EQ(journal.load(kId)->cloud_error, "cloud_offline");
  EXPECT_EQ(host.of_type("cloud_pending").back()["code"], "cloud_offline");
}

TEST_F(UploadTest, ALocalModeMeetingLeavesChunksAlone) {
  // The mode match is exact: "Cloud" is not "cloud", so the chunk is never sent and only the
  // finish goes up.
  journal.save(meeting(true, "Cloud"));
  chunk(journal.audio_dir(kId), 1);
  ASSERT_TRUE(pass());
  EXPECT_EQ(calls(), std::vector<std::string>{"POST " + path("finish")});
  EXPECT_TRUE(host.of_type("cloud_pending").empty());
}

TEST_F(UploadTest, AnUnreadableTranscriptEndsThePassAndKeepsTheMeeting) {
  journal.save(meeting());
  // A folder where the transcript file should be makes the transcript unreadable. The pass fails
  // as Transport before any request, and the record is kept.
  fs::create_directories(journal.segments_path(kId));
  auto result = pass();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ApiError::Kind::Transport);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(fs::exists(journal.record_path(kId)));
}

TEST_F(UploadTest, AMeetingForgottenDuringThePassEndsIt) {
  journal.save(meeting());
  transcript(kId, 450);
  // Check 3 follows the first batch's answer. Deleting the record there ends the pass quietly,
  // with false, after a single PUT.
  host.before_check = [&](int call) {
    if (call == 3) fs::remove(journal.record_path(kId));  // after the first batch's answer
  };
  EXPECT_EQ(pass(), false);
  EXPECT_EQ(calls(), std::vector<std::string>{"PUT " + path("segments")});
}

}  // namespace
}  // namespace quillet::meeting::test
