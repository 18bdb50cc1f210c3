// Media upload before a push, against the stand-in server.
#include "fixture/media_fixture.h"
#include "media/upload.h"
#include "sync/push.h"
#include "base/file_replace.h"

#include "../store/support/fixtures.h"

#include <cstring>

#include <mutex>

namespace quillet::test {
namespace {

using api::ApiError;
using media::MediaUploadProgress;

// Runs prepare_mutation_with_progress on the fixture's store and client, and records every
// progress report and every step label.
class UploadTest : public MediaTest {
 protected:
  // Prepares the mutation, collecting progress reports and step labels.
  api::ApiResult<void> prepare(api::models::Mutation& m) {
    // Both callbacks lock the mutex before appending, so reports from whatever thread the
    // preparation uses are added one at a time.
    auto progress = std::make_shared<const media::UploadProgress>([this](MediaUploadProgress p) {
      std::lock_guard lock(mutex);
      reports.push_back(std::move(p));
    });
    auto label = [this](std::string_view step) {
      std::lock_guard lock(mutex);
      steps.emplace_back(step);
    };
    return run(media::prepare_mutation_with_progress(store, *client, m, progress, label));
  }
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& r : reports) out.push_back(r.phase);
    return out;
  }
  // Dereferences the record without a check, so it must only be called for keys that have a blob
  // record.
  json::Value remote_of(const std::string& key) { return (*store->blob(key).value())["remote"]; }

  std::mutex mutex;
  std::vector<MediaUploadProgress> reports;
  std::vector<std::string> steps;
};

// The operationId becomes the Idempotency-Key, and the file goes up as a single "file" part.
TEST_F(UploadTest, UploadsALocalFileFetchesTheServerCopyAndRewritesTheChange) {
  const std::string key = add_local("local-1.png", "picture bytes", json::Value{{"operationId", "op-1"}});
  auto m = queue_note("n1", "look " + key + " and " + key + "0");
  ASSERT_TRUE(prepare(m).has_value());

  auto uploads = requests_to("/api/uploads");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(header(uploads[0], "Idempotency-Key"), "op-1");
  EXPECT_EQ(header(uploads[0], "Authorization"), "Bearer " + token);
  ASSERT_EQ(uploads[0]["parts"].size(), 1u);
  EXPECT_EQ(uploads[0]["parts"][0]["name"], "file");
  EXPECT_EQ(uploads[0]["parts"][0]["fileName"], "local-1.png");
  EXPECT_EQ(uploads[0]["parts"][0]["contentType"], "image/png");
  EXPECT_EQ(uploads[0]["parts"][0]["content"], "picture bytes");

  json::Value remote = remote_of(key);
  const std::string server_key = remote["key"];
  // The server key's first 25 characters are the user's 24-character id and a slash.
  EXPECT_EQ(server_key.substr(0, 25), user + "/");
  // Only the whole key is replaced; key followed by "0" stays as it was.
  EXPECT_EQ(m.note->text, "look " + server_key + " and " + key + "0");  // whole keys only
  EXPECT_EQ(m.operation_id.size(), 36u);

  // The server's copy landed under its real name, through a temporary name.
  EXPECT_EQ(base::read_file(library_file(server_key)).value(), "picture bytes");
  // The download is written under a temporary ".part" name and then renamed, so no ".part" entry
  // may remain next to the file.
  for (const auto& entry : std::filesystem::directory_iterator(library_file(server_key).parent_path())) {
    EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(requests_to("/api/files/").size(), 1u);

  EXPECT_EQ(phases(), (std::vector<std::string>{"uploading", "processing", "complete"}));
  // 13 is the byte length of "picture bytes". sent and total both reaching it marks the upload as
  // complete.
  EXPECT_EQ(reports.back().sent, 13u);
  EXPECT_EQ(reports.back().total, 13u);
  EXPECT_EQ(reports.back().owner, user);
  EXPECT_EQ(steps, (std::vector<std::string>{"prepare_media", "read_local_media", "upload_media",
                                             "cache_remote_media"}));

  // Prepared again (the push failed, say): nothing is sent a second time.
  server.clear_requests();
  reports.clear();
  auto again = store->next_mutation();  // the queue keeps the local key
  ASSERT_TRUE(again && *again);
  // The blob record already holds the remote key and the file is in the library. The same rewrite
  // happens with no request at all, and the "uploading" phase is skipped.
  ASSERT_TRUE(prepare(**again).has_value());
  EXPECT_EQ((*again)->note->text, m.note->text);
  EXPECT_TRUE(requests_to("/api/").empty());
  EXPECT_EQ(phases(), (std::vector<std::string>{"processing", "complete"}));
}

// The scene is posted first, then the PDF and the PNG in key order (local-a before local-b). The
// preview travels as the scene request's second part, not as its own upload.
TEST_F(UploadTest, ScenesGoFirstThenFilesInKeyOrder) {
  const std::string b = add_local("local-b.png", "bbb");
  const std::string a = add_local("local-a.pdf", "aaa", json::Value{{"document", true}, {"mime", "application/pdf"}});
  const std::string preview = add_local("local-p.png", "png");
  const std::string scene = add_local("local-z.excalidraw", R"({"elements":[]})",
                                      json::Value{{"excalidraw", true}, {"previewLocalKey", preview}});
  auto m = queue_note("n1", b + " " + scene + " " + a);
  ASSERT_TRUE(prepare(m).has_value());

  std::vector<std::string> posts;
  for (const auto& r : server.requests()) {
    if (r["method"] == "POST") posts.push_back(r["path"]);
  }
  EXPECT_EQ(posts, (std::vector<std::string>{"/api/excalidraw", "/api/documents", "/api/uploads"}));
  auto scenes = requests_to("/api/excalidraw");
  ASSERT_EQ(scenes[0]["parts"].size(), 2u);
  EXPECT_EQ(scenes[0]["parts"][0]["name"], "scene");
  EXPECT_EQ(scenes[0]["parts"][0]["fileName"], "scene.excalidraw");
  EXPECT_EQ(scenes[0]["parts"][0]["contentType"], "application/vnd.excalidraw+json");
  EXPECT_EQ(scenes[0]["parts"][1]["name"], "preview");
  EXPECT_EQ(scenes[0]["parts"][1]["fileName"], "preview.png");
  EXPECT_EQ(scenes[0]["parts"][1]["content"], "png");
  EXPECT_EQ(header(scenes[0], "Idempotency-Key"), scene);  // no operationId: the key itself

  json::Value scene_remote = remote_of(scene);
  EXPECT_EQ(scene_remote["key"], scene_remote["sceneKey"]);
  EXPECT_EQ(remote_of(preview)["key"], scene_remote["previewKey"]);
  EXPECT_EQ(m.note->text, remote_of(b)["key"].get<std::string>() + " " + scene_remote["key"].get<std::string>() +
                              " " + remote_of(a)["key"].get<std::string>());
  // The preview's server copy is downloaded into the library like any other file.
  EXPECT_TRUE(std::filesystem::exists(library_file(scene_remote["previewKey"])));
  // Progress is reported for ordinary files only.
  for (const auto& r : reports) EXPECT_NE(r.key, scene);
}

// Only a blob record whose "excalidraw" is the boolean true is a scene that
// goes first; a missing record, or any other value, is an ordinary file.
TEST_F(UploadTest, OnlyATrueExcalidrawFlagSortsFirst) {
  struct Case {
    const char* name;
    std::optional<json::Value> record;
    bool after_scenes;
  };
  const Case cases[] = {
      {"scene", json::Value{{"excalidraw", true}}, false},
      {"text-flag", json::Value{{"excalidraw", "true"}}, true},
      {"false-flag", json::Value{{"excalidraw", false}}, true},
      {"no-flag", json::Value{{"size", 3}}, true},
      {"not-an-object", json::Value::array({1}), true},
      {"no-record", std::nullopt, true},
  };
  for (const Case& c : cases) {
    const std::string key = user + "/" + c.name;
    if (c.record) {
      ASSERT_TRUE(store->put_blob(key, *c.record)) << c.name;
    }
    // The result is false only for a real scene, which is the value that orders first among bools.
    EXPECT_EQ(media::excalidraw_first_key(*store, key), c.after_scenes) << c.name;
  }
}

// Each status maps to an error kind, to a rejection reason for the server refusals, and to a retry
// flag on the final "failed" report. 500 is a Server error with no reason that can be retried, and
// 503 counts as Offline.
TEST_F(UploadTest, RefusedUploadsMapToTheirRejectReasons) {
  struct Case {
    int status;
    ApiError::Kind kind;
    std::optional<std::string> reason;
    bool retry;
  };
  const Case cases[] = {
      {400, ApiError::Kind::Server, "attachment_invalid", false},
      {403, ApiError::Kind::Server, "attachment_subscription", false},
      {404, ApiError::Kind::Server, "attachment_rejected", false},
      {409, ApiError::Kind::Server, "attachment_changed", false},
      {413, ApiError::Kind::Server, "attachment_too_large", false},
      {415, ApiError::Kind::Server, "attachment_type", false},
      {422, ApiError::Kind::Server, "attachment_rejected", false},
      {401, ApiError::Kind::Unauthorized, std::nullopt, false},
      {429, ApiError::Kind::RateLimited, std::nullopt, true},
      {500, ApiError::Kind::Server, std::nullopt, true},
      {503, ApiError::Kind::Offline, std::nullopt, true},
  };
  const std::string key = add_local("local-1.png", "x");
  for (const auto& c : cases) {
    server.add_fault({{"path", "/api/uploads"}, {"status", c.status}, {"body", R"({"error":"no"})"}});
    reports.clear();
    // Each status gets a new note but reuses the same key; a failed upload never stores a remote,
    // so the key stays local.
    auto m = queue_note("n" + std::to_string(c.status), key);
    const std::string before = m.to_json().value();
    auto result = prepare(m);
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(result.error().kind, c.kind) << c.status;
    if (c.kind == ApiError::Kind::Server) {
      EXPECT_EQ(result.error().status, c.status);
    }
    if (c.reason) {
      ASSERT_EQ(result.error().kind, ApiError::Kind::Server);
      EXPECT_EQ(sync::attachment_code(result.error().status), *c.reason) << c.status;
    }
    EXPECT_EQ(reports.back().phase, "failed");
    EXPECT_EQ(reports.back().retry, c.retry) << c.status;
    EXPECT_EQ(m.to_json().value(), before);  // the change is left as it was
    EXPECT_TRUE(remote_of(key).is_null());
  }
}

// A 200 answer with no key, a path key or a null key is reported as Malformed and nothing is
// stored. The fourth, successful try still sends op-7, so all four requests share one idempotency
// key.
TEST_F(UploadTest, AnAnswerWithoutAValidKeyIsNotKeptAndTheRetryRepeatsTheIdempotencyKey) {
  const std::string key = add_local("local-1.png", "x", json::Value{{"operationId", "op-7"}});
  for (const char* body : {R"({"name":"x"})", R"({"key":"../etc/passwd"})", R"({"key":null})"}) {
    server.add_fault({{"path", "/api/uploads"}, {"status", 200}, {"body", body}});
    auto m = queue_note(std::string("n") + std::to_string(std::strlen(body)), key);
    auto result = prepare(m);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ApiError::Kind::Malformed);
    EXPECT_EQ(result.error().text, "missing upload key");
    EXPECT_TRUE(remote_of(key).is_null()) << body;
  }
  auto m = queue_note("n9", key);
  ASSERT_TRUE(prepare(m).has_value());
  auto uploads = requests_to("/api/uploads");
  ASSERT_EQ(uploads.size(), 4u);
  for (const auto& u : uploads) EXPECT_EQ(header(u, "Idempotency-Key"), "op-7");
}

// The local record is reset to drop the remote, so the same upload is sent a second time. The
// server must answer with the first key for the repeated operationId.
TEST_F(UploadTest, TheServerReplaysTheFirstAnswerForARepeatedIdempotencyKey) {
  const std::string key = add_local("local-1.png", "x", json::Value{{"operationId", "same"}});
  auto m = queue_note("n1", key);
  ASSERT_TRUE(prepare(m).has_value());
  const std::string first = remote_of(key)["key"];
  // Forget the answer locally, as if it had been lost on the way back.
  ASSERT_TRUE(store->put_blob(key, json::Value{{"operationId", "same"}, {"filename", "f"}}));
  auto again = queue_note("n2", key);
  ASSERT_TRUE(prepare(again).has_value());
  EXPECT_EQ(remote_of(key)["key"], first);
  EXPECT_EQ(requests_to("/api/uploads").size(), 2u);
}

// The cases are: a blob row with no file, a scene with no preview key, and a CR/LF in the
// operationId or file name or a space in the content type. Each fails as a Transport error before
// any upload is sent.
TEST_F(UploadTest, LocalProblemsAreLocalFileErrors) {
  const std::string missing = user + "/local-gone.png";
  auto raw = store::Database::open(dir.file("lib.db"));
  ASSERT_TRUE(raw->run("INSERT INTO blobs VALUES (?1,'{}')", missing));
  const std::string scene = add_local("local-s.excalidraw", "{}", json::Value{{"excalidraw", true}});
  const std::string bad_op = add_local("local-op.png", "x", json::Value{{"operationId", "a\r\nInjected: 1"}});
  const std::string bad_name = add_local("local-nm.png", "x", json::Value{{"filename", "a\"\r\nb"}});
  const std::string bad_mime = add_local("local-mm.png", "x", json::Value{{"mime", "image png"}});
  struct Case {
    std::string key;
    ApiError::Kind kind;
    std::string text_start;
  };
  const Case cases[] = {
      {missing, ApiError::Kind::Transport, "local file: "},
      {scene, ApiError::Kind::Transport, "local file: Missing scene preview"},
      {bad_op, ApiError::Kind::Transport, "local file: invalid operationId"},
      {bad_name, ApiError::Kind::Transport, "invalid multipart part name"},
      {bad_mime, ApiError::Kind::Transport, "invalid content type"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto m = queue_note("n" + std::to_string(++n), c.key);
    auto result = prepare(m);
    ASSERT_FALSE(result) << c.key;
    EXPECT_EQ(result.error().kind, c.kind) << c.key;
    // rfind with position 0 only matches at the start, so this checks text_start is a prefix.
    EXPECT_EQ(result.error().text.rfind(c.text_start, 0), 0u) << result.error().text;
  }
  EXPECT_TRUE(requests_to("/api/uploads").empty());
}

// The client is switched to the workspace snapshot. Keys, the rewritten text and the workspace
// header all use the workspace id.
TEST_F(UploadTest, AWorkspaceLibraryUploadsItsOwnMedia) {
  const std::string workspace = "abcdefabcdefabcdefabcdef";
  ASSERT_TRUE(store->set_sync_state_checked("media_owner", workspace));
  client = std::make_unique<api::ApiClient>(client->snapshot_in(workspace));
  const std::string key = add_local("local-1.png", "w");
  ASSERT_EQ(key.substr(0, 24), workspace);
  auto m = queue_note("n1", key);
  ASSERT_TRUE(prepare(m).has_value()) << prepare(m).error().display();
  EXPECT_EQ(m.note->text.substr(0, 25), workspace + "/");
  EXPECT_EQ(header(requests_to("/api/uploads")[0], "X-Quillet-Workspace"), workspace);
}

// Once the upload is recorded, write_local itself renames the local key the page still holds. The
// queued change then has nothing left to upload.
TEST_F(UploadTest, AnEditAfterTheUploadNamesTheServerKeyAndUploadsNothingTwice) {
  const std::string key = add_local("local-1.png", "pic");
  auto m = queue_note("n1", "before " + key);
  ASSERT_TRUE(prepare(m).has_value());
  const std::string server_key = remote_of(key)["key"];

  // The page still holds the local key when it saves the next edit.
  auto edited = store->write_local(make_note("n1", "after " + key), "update", false, 1);
  ASSERT_TRUE(edited) << edited.error().message;
  EXPECT_EQ(edited->text, "after " + server_key);
  auto queued = store->next_mutation();
  ASSERT_TRUE(queued && *queued);
  server.clear_requests();
  ASSERT_TRUE(prepare(**queued).has_value());
  EXPECT_TRUE(requests_to("/api/uploads").empty());
}

}  // namespace
}  // namespace quillet::test
