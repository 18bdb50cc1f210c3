// The media cache, the "quillet-media" scheme's answers and the prefetch,
// against the stand-in server.
#include "app/state.h"
#include "media/cache.h"
#include "media/prefetch.h"
#include "media/scheme.h"
#include "runtime/runtime.h"
#include "store/store.h"
#include "temp_dir.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace quillet::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A key prefix other than the user's; fetching a key under it sends this value in the
// X-Quillet-Workspace header.
const std::string kWorkspace = "abcdefabcdefabcdefabcdef";

// The constructor body runs after every member is initialized, so state can be built from runtime,
// dir and server.
class MediaCacheTest : public ::testing::Test {
 protected:
  MediaCacheTest() {
    state = std::make_unique<state::AppState>(runtime->executor(), dir.path() / "app", server.base_url(),
                                              api::Timeouts{5000ms, 2000ms});
  }

  // Gives the token to both the client and the session, and keeps the user id that cache paths and
  // keys are built from.
  void sign_in(const std::string& email = "media@example.com") {
    auto account = server.sign_in_as(email);
    user = account.user_id;
    state->client().set_token(account.token);
    state->replace_session(state::Session{account.token, std::nullopt, account.user_id});
  }

  struct Got {
    int status;
    std::map<std::string, std::string> headers;
    std::string body;
  };
  // Serves one path through serve_media, blocking on the runtime; headers are copied into a map
  // and a served file is read to its end.
  Got get(const std::string& path) {
    MediaResponse r = runtime->block_on(serve_media(media, *state, path));
    Got got{r.status, {}, {}};
    for (const auto& [name, value] : r.headers) got.headers[name] = value;
    if (r.file) got.body = r.file->read_rest().value();
    return got;
  }
  // Requests the server received for files.
  std::size_t file_requests() {
    std::size_t n = 0;
    // rfind at position 0 is a prefix test, so only requests whose path starts with /api/files/
    // are counted.
    for (const auto& r : server.requests()) n += r["path"].get<std::string>().rfind("/api/files/", 0) == 0;
    return n;
  }
  void put_cached(const std::string& key, const std::string& bytes) {
    // Writes bytes straight to the key's cache path, creating its directories, as if the file had
    // been fetched earlier.
    fs::create_directories(media.cache_path(user, key).parent_path());
    std::ofstream(media.cache_path(user, key)) << bytes;
  }
  std::shared_ptr<store::Store> open_library() {
    auto opened = store::Store::open((dir.path() / "lib.db").string());
    EXPECT_TRUE(opened);
    // Records user, as it stands when this is called, as the library's owner.
    EXPECT_TRUE((*opened)->set_sync_state_checked("owner_user_id", user));
    return *opened;
  }
  void write_note(store::Store& store, const std::string& id, const std::string& text, const std::string& activity,
                  const std::string& more = "") {
    // The note JSON is joined from raw strings, so the values must need no escaping, and more is
    // placed before the closing brace and must begin with a comma.
    auto note = api::models::Note::from_json(R"({"id":")" + id + R"(","text":")" + text +
                                             R"(","createdAt":"2026-01-01T00:00:00Z","updatedAt":")" + activity +
                                             R"(","activityAt":")" + activity + R"(")" + more + "}");
    ASSERT_TRUE(note) << note.error().display();
    ASSERT_TRUE(store.write_local(*note, "create", false, std::nullopt));
  }
  // Keys begin with the user id, e.g. user/a.png.
  std::string key(const std::string& name) const { return user + "/" + name; }

  quillet::test::TempDir dir;
  quillet::testing::TestServer server;
  std::unique_ptr<runtime::Runtime> runtime = std::move(*runtime::Runtime::create());
  std::unique_ptr<state::AppState> state;
  // The cache root takes its last part from the library directory's name, as the first test
  // checks.
  Media media{dir.path() / "app", dir.path() / "app" / "libraries" / "api.example"};
  std::string user = std::string(24, '0');
};

TEST_F(MediaCacheTest, TheCacheLivesPerServerAndUser) {
  // The root is media under the app directory plus the library directory's name; a library path
  // ending in .. leaves just media.
  EXPECT_EQ(media.root(), dir.path() / "app" / "media" / "api.example");
  EXPECT_EQ(media.cache_path("u", "o/n.png"), media.root() / "u" / "o" / "n.png");
  EXPECT_EQ(Media(dir.path(), dir.path() / "libraries" / "..").root(), dir.path() / "media");
}

TEST_F(MediaCacheTest, BadPathsAre404EvenSignedOutAndASignedOutRequestIs401) {
  // Each path fails a check: an empty key, a wrong prefix, upper-case hex, a .. in the name, a
  // different route and an escaped NUL.
  for (std::string path : {"/api/files/", "/api/file", "/api/files/0123456789ABCDEF01234567/a.png",
                           "/api/files/0123456789abcdef01234567/a..png", "/other/0123456789abcdef01234567/a.png",
                           "/api/files/0123456789abcdef01234567/a%00b"}) {
    Got got = get(path);
    EXPECT_EQ(got.status, 404) << path;
    EXPECT_EQ(got.headers, (std::map<std::string, std::string>{{"Content-Type", "text/plain"}})) << path;
    EXPECT_EQ(got.body, "");
  }
  // A valid path while signed out gets 401, and none of these requests reaches the server.
  EXPECT_EQ(get("/api/files/0123456789abcdef01234567/a.png").status, 401);
  EXPECT_EQ(file_requests(), 0u);
}

TEST_F(MediaCacheTest, CachedFilesAreServedWithoutTheNetwork) {
  sign_in();
  put_cached(key("a.png"), "PNG");
  put_cached(key("notes"), "plain");
  media.refuse(user, key("a.png"));  // a cached file is served all the same
  struct Case {
    std::string path;
    std::string type;
    std::string body;
  };
  // The content type follows the extension: .png gives image/png, and a name with no extension
  // gives application/octet-stream.
  const Case cases[] = {
      {"/api/files/" + key("a.png"), "image/png", "PNG"},
      {"/api/files/" + user + "%2Fa.png", "image/png", "PNG"},  // the key's slash escaped
      {"/api/files/" + key("notes"), "application/octet-stream", "plain"},
  };
  for (const auto& c : cases) {
    Got got = get(c.path);
    EXPECT_EQ(got.status, 200) << c.path;
    EXPECT_EQ(got.headers["Content-Type"], c.type);
    // Each cached answer is marked private and immutable for 31536000 seconds, which is 365 days.
    EXPECT_EQ(got.headers["Cache-Control"], "private, max-age=31536000, immutable");
    EXPECT_EQ(got.body, c.body);
  }
  EXPECT_EQ(file_requests(), 0u);
}

TEST_F(MediaCacheTest, MissingFilesComeFromTheServerIntoTheCache) {
  sign_in();
  server.put_file(key("b.jpg"), "JPEG", "image/jpeg");
  // A file under a workspace prefix rather than the user's.
  server.put_file(kWorkspace + "/c.png", "WS", "image/png");
  Got got = get("/api/files/" + key("b.jpg"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.headers["Content-Type"], "image/jpeg");
  EXPECT_EQ(got.body, "JPEG");
  // The fetched file is written to its cache path, where later gets find it.
  EXPECT_TRUE(fs::exists(media.cache_path(user, key("b.jpg"))));
  EXPECT_EQ(get("/api/files/" + kWorkspace + "/c.png").body, "WS");

  auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  auto workspace_header = [](const nlohmann::json& request) {
    for (const auto& h : request["headers"]) {
      if (h[0] == "X-Quillet-Workspace") return h[1].get<std::string>();
    }
    return std::string();
  };
  // Only the workspace key's request carries the workspace header; the user's own key sends none.
  EXPECT_EQ(workspace_header(log[0]), "");
  EXPECT_EQ(workspace_header(log[1]), kWorkspace);
  // No temporary file stays beside them.
  for (const auto& entry : fs::recursive_directory_iterator(media.root())) {
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
  }
  // cached_bytes sums the cache: JPEG and WS make 6 bytes.
  EXPECT_EQ(media.cached_bytes(), 6u);
}

TEST_F(MediaCacheTest, ServerAnswersMapToSchemeAnswers) {
  sign_in();
  struct Case {
    nlohmann::json fault;  // none: the route answers (404 for a file it does not hold)
    int status;
    bool remembered;
  };
  // A missing file, 403 and 410 all become 404 and are remembered as refused. 401 stays 401. 500,
  // 503 and a dropped connection become 504, and none of those is remembered.
  const Case cases[] = {
      {nullptr, 404, true},
      {{{"status", 403}}, 404, true},
      {{{"status", 410}}, 404, true},
      {{{"status", 401}}, 401, false},
      {{{"status", 500}}, 504, false},
      {{{"status", 503}}, 504, false},
      {{{"drop", true}}, 504, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string k = key("missing-" + std::to_string(++n) + ".png");
    // Each fault is limited to file paths, and one request uses it up.
    if (!c.fault.is_null()) {
      nlohmann::json fault = c.fault;
      fault["path"] = "/api/files/*";
      server.add_fault(fault);
    }
    server.clear_requests();
    EXPECT_EQ(get("/api/files/" + k).status, c.status) << c.fault;
    EXPECT_EQ(media.refused(user, k), c.remembered) << c.fault;
    // Asked again (the fault is used up, and the server does not hold the
    // file): a remembered refusal never reaches the server.
    EXPECT_EQ(get("/api/files/" + k).status, 404) << c.fault;
    // A remembered refusal is answered without the server, so only one request arrives; otherwise
    // the second get asks again.
    EXPECT_EQ(file_requests(), c.remembered ? 1u : 2u) << c.fault;
  }
}

// A cached file that is there but cannot be opened counts as missing: the
// server is asked again and its copy replaces it, unless the key was refused.
TEST_F(MediaCacheTest, ACachedFileThatCannotBeOpenedIsFetchedAgain) {
  // A write-only kernel attribute cannot be opened for reading, even by root.
  const fs::path unreadable = "/sys/bus/platform/uevent";
  // The test needs a regular file that exists but fails to open; without one it is skipped.
  if (!fs::is_regular_file(unreadable) || std::ifstream(unreadable).is_open()) {
    GTEST_SKIP() << "no file here that cannot be opened";
  }
  sign_in();
  auto cache_unreadable = [&](const std::string& k) {
    fs::create_directories(media.cache_path(user, k).parent_path());
    // The cache entry is a symlink to that file, so it exists but cannot be read.
    fs::create_symlink(unreadable, media.cache_path(user, k));
  };
  cache_unreadable(key("again.png"));
  server.put_file(key("again.png"), "FRESH", "image/png");
  Got got = get("/api/files/" + key("again.png"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "FRESH");
  EXPECT_EQ(file_requests(), 1u);
  EXPECT_EQ(get("/api/files/" + key("again.png")).body, "FRESH");  // now from the cache
  // The fresh copy replaced the link, so the second get makes no request.
  EXPECT_EQ(file_requests(), 1u);

  cache_unreadable(key("refused.png"));
  media.refuse(user, key("refused.png"));
  // A refused key whose cache entry is unreadable gets 404 without asking the server.
  EXPECT_EQ(get("/api/files/" + key("refused.png")).status, 404);
  EXPECT_EQ(file_requests(), 1u);
}

TEST_F(MediaCacheTest, AnUnreachableServerIs504) {
  sign_in();
  // A second app state aimed at a port with nothing listening, signed in with a token that is
  // never checked.
  state::AppState away(runtime->executor(), dir.path() / "away",
                       "http://127.0.0.1:" + std::to_string(quillet::testing::unused_port()), api::Timeouts{2000ms, 1000ms});
  away.replace_session(state::Session{"t", std::nullopt, user});
  MediaResponse r = runtime->block_on(serve_media(media, away, "/api/files/" + key("x.png")));
  EXPECT_EQ(r.status, 504);
  // Not reaching the server is not a refusal, so the key is not remembered.
  EXPECT_FALSE(media.refused(user, key("x.png")));
}

TEST_F(MediaCacheTest, RefusalsBelongToTheUserWhoHeardThem) {
  sign_in("one@example.com");
  const std::string k = kWorkspace + "/shared.png";
  EXPECT_EQ(get("/api/files/" + k).status, 404);
  EXPECT_TRUE(media.refused(user, k));
  const std::string first = user;
  // As the last check shows, signing in again leaves none of the first user's refusals in place.
  sign_in("two@example.com");
  server.put_file(k, "now there", "image/png");
  EXPECT_EQ(get("/api/files/" + k).status, 200);
  EXPECT_EQ(file_requests(), 1u);  // the second user asked the server again
  // Back to the first user: the refusal heard before is forgotten too.
  EXPECT_FALSE(media.refused(first, k));
}

TEST_F(MediaCacheTest, AnAnswerThatCannotBeBuiltIs500) {
  // A content type containing CR LF cannot be a header value, so the answer is 500 with no file.
  MediaResponse r = answer(200, "image/png\r\nX: 1");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.file, nullptr);
}

TEST(MediaKeysOf, OnlyThePictureShownIsFetched) {
  const std::string o = "0123456789abcdef01234567/";
  auto note = json::Value::parse(R"({"text":")" + o + R"(orig.png","images":[{"key":")" + o +
                                 R"(shown.png","originalKey":")" + o + R"(orig.png"},{"key":")" + o +
                                 R"(same.png","originalKey":")" + o + R"(same.png"}]})");
  std::set<std::string> keys;
  // orig.png is named in the text but is only the original of shown.png, so it is left out;
  // same.png, which is its own original, appears once.
  keys_of(note, keys);
  EXPECT_EQ(keys, (std::set<std::string>{o + "same.png", o + "shown.png"}));
}

TEST(MediaNoteKeys, EachVersionOfANoteIsReadForItself) {
  const std::string o = "0123456789abcdef01234567/";
  auto version = [&](const std::string& text) {
    api::models::Note note;
    note.id = "n1";
    note.text = text;
    return std::make_shared<const api::models::Note>(std::move(note));
  };
  // NoteKeys keeps keys per note object, not per id, so two versions of n1 are read separately.
  NoteKeys known;
  auto first = version(o + "a.png");
  EXPECT_EQ(known.of(first), std::set<std::string>{o + "a.png"});
  // The same note changed: a new object in the cache, read again.
  auto second = version(o + "b.png and " + o + "c.png");
  EXPECT_EQ(known.of(second), (std::set<std::string>{o + "b.png", o + "c.png"}));
  EXPECT_EQ(known.of(first), std::set<std::string>{o + "a.png"});
  // A version that no cache holds any more is forgotten; a later one is read.
  first.reset();
  second.reset();
  known.forget_gone();
  // After both versions are released and forgotten, a new object for n1 is read from its own text,
  // which names no keys.
  EXPECT_EQ(known.of(version("no media")), std::set<std::string>{});
}

TEST_F(MediaCacheTest, PrefetchFetchesSixACycleNewestNotesFirst) {
  sign_in();
  auto library = open_library();
  std::string text;
  for (int i = 0; i < 10; ++i) {
    const std::string k = key("p" + std::to_string(i) + ".png");
    server.put_file(k, "file " + std::to_string(i), "image/png");
    // The newest note names all ten keys in one text.
    text += k + " ";
  }
  server.put_file(key("old.png"), "old", "image/png");
  write_note(*library, "old", key("old.png"), "2026-01-01T00:00:00Z");
  write_note(*library, "new", text, "2026-02-01T00:00:00Z");
  // The trashed note has the newest activity, yet its key is never prefetched.
  write_note(*library, "gone", key("gone.png"), "2026-03-01T00:00:00Z", R"(,"deletedAt":"2026-03-02T00:00:00Z")");

  EXPECT_EQ(prefetch_batch(*library, media, user).size(), 10u);  // the note's keys all go in
  auto first = runtime->block_on(prefetch(media, *state, *library, state->client()));
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);  // more to fetch
  // One cycle fetches six files and reports that more remain.
  EXPECT_EQ(file_requests(), 6u);
  auto rest = prefetch_batch(*library, media, user);
  EXPECT_EQ(rest.size(), 5u);  // four of the newest note's, then the older note's
  EXPECT_EQ(rest.back(), key("old.png"));
  auto second = runtime->block_on(prefetch(media, *state, *library, state->client()));
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_TRUE(prefetch_batch(*library, media, user).empty());
  // The new note's ten files plus old.png make eleven requests; the trashed note's file is never
  // asked for.
  EXPECT_EQ(file_requests(), 11u);
}

TEST_F(MediaCacheTest, PrefetchStopsAtTwoGibibytesOfCache) {
  sign_in();
  auto library = open_library();
  server.put_file(key("p.png"), "x", "image/png");
  write_note(*library, "n", key("p.png"), "2026-02-01T00:00:00Z");
  // The cache starts one byte under kPrefetchCacheCap and then exactly at it: below the cap p.png
  // is fetched, at the cap nothing is.
  for (std::uint64_t size : {kPrefetchCacheCap - 1, kPrefetchCacheCap}) {
    Media fresh(dir.path() / std::to_string(size), dir.path() / "libraries" / "s");
    fs::create_directories(fresh.root());
    // The comma expression creates the empty filler file first; resize_file then extends it to
    // size without writing data.
    fs::resize_file((std::ofstream(fresh.root() / "filler") , fresh.root() / "filler"), size);  // sparse
    server.clear_requests();
    auto done = runtime->block_on(prefetch(fresh, *state, *library, state->client()));
    ASSERT_TRUE(done);
    EXPECT_EQ(file_requests(), size < kPrefetchCacheCap ? 1u : 0u) << size;
  }
}

TEST_F(MediaCacheTest, PrefetchErrorsEndTheStepAndSignedOutDoesNothing) {
  auto library = open_library();
  write_note(*library, "n", key("p.png"), "2026-02-01T00:00:00Z");
  // Signed out, prefetch succeeds without fetching anything and reports nothing more to do.
  auto signed_out = runtime->block_on(prefetch(media, *state, *library, state->client()));
  ASSERT_TRUE(signed_out);
  EXPECT_FALSE(*signed_out);
  sign_in();
  server.add_fault({{"path", "/api/files/*"}, {"status", 500}});
  auto failed = runtime->block_on(prefetch(media, *state, *library, state->client()));
  // A server error on a file ends the prefetch with a Server error.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, api::ApiError::Kind::Server);
}

TEST_F(MediaCacheTest, ADownloadKilledPartWayLeavesNoFileUnderItsNameAndTheNextPrefetchCompletesIt) {
  sign_in();
  const std::string k = key("big.bin");
  const std::string bytes(8 * 64 * 1024, 'b');
  server.put_file(k, bytes, "application/octet-stream");
  server.pace_file(k, 200);  // eight pieces, 1.6 s in all
  const fs::path target = media.cache_path(user, k);
  const std::string base_url = server.base_url();
  const std::string token = state->session()->token;

  // The download runs in a forked child with its own runtime, client and Media, so SIGKILL can
  // stop it mid-file while this process goes on.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto rt = runtime::Runtime::create();
    if (!rt) _exit(2);
    api::ApiClient client((*rt)->executor(), base_url, "companion", api::Application{"companion", "0.9.3"});
    client.set_token(token);
    Media own(dir.path() / "app", dir.path() / "app" / "libraries" / "api.example");
    (void)(*rt)->block_on(cache_remote(own, user, client, k));
    _exit(0);
  }
  // Wait until part of the file is on disk under its temporary name, then kill.
  fs::path temp;
  // Polls up to 200 times at 20 ms, about 4 s, for a non-empty big.part- file beside the target.
  for (int i = 0; i < 200 && temp.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
      if (entry.path().filename().string().rfind("big.part-", 0) == 0 && fs::file_size(entry.path()) > 0) {
        temp = entry.path();
      }
    }
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_FALSE(temp.empty()) << "the child never wrote part of the file";
  EXPECT_TRUE(WIFSIGNALED(status));
  // Killed part way, there is no file under the final name, only the partial temporary one.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_LT(fs::file_size(temp), bytes.size());
  // The temporary name is big.part- followed by 36 characters.
  EXPECT_EQ(temp.filename().string().size(), std::string("big.part-").size() + 36);

  // Pacing is switched off so the prefetch gets the whole file at once.
  server.pace_file(k, 0);
  auto library = open_library();
  write_note(*library, "n", k, "2026-02-01T00:00:00Z");
  auto done = runtime->block_on(prefetch(media, *state, *library, state->client()));
  ASSERT_TRUE(done);
  std::ifstream in(target, std::ios::binary);
  // The prefetch finished the file under its final name with all 524288 bytes.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

}  // namespace
}  // namespace quillet::media
