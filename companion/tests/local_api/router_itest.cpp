/*
 * Drives the local router through LocalApiTest and unit-tests its small helpers. The integration
 * tests cover read gating before the first download, path normalisation, note-id forms, topic
 * segments and failing store writes. The unit tests cover catalog_write, query and segment
 * decoding, note-id validation and reply builders. A falsy call() means the local layer did not
 * answer. A present answer pairs the reply with a LocalEffect.
 */
#include "support/library.h"

namespace quillet::test {
namespace {

// Twenty-four hex digits, the shape of a server note id.
constexpr const char* kHexId = "0123456789abcdef01234567";

using RouterTest = LocalApiTest;

// Until bootstrapped() is called, every read is declined online but answered offline.
TEST_F(RouterTest, ReadsWaitForTheFirstDownloadUnlessOffline) {
  put(kHexId, R"("title":"Plan")");
  EXPECT_FALSE(call("GET", "/api/notes"));
  EXPECT_FALSE(call("GET", std::string("/api/notes/") + kHexId));
  EXPECT_FALSE(call("GET", "/api/notes/count"));
  EXPECT_FALSE(call("GET", "/api/topics"));
  EXPECT_FALSE(call("POST", "/api/topics/lookup", R"({"names":["Plan"]})"));
  EXPECT_EQ(reply("GET", "/api/notes", "null", true).status, 200);
  EXPECT_EQ(reply("POST", "/api/notes", R"({"text":"new"})").status, 200);  // writes are never gated
  bootstrapped();
  EXPECT_EQ(reply("GET", "/api/notes").status, 200);
}

// Dot segments, their percent-encoded form, a trailing slash, query and fragment all reach the
// notes list. Methods and route names are case-sensitive, and HEAD is not handled.
TEST_F(RouterTest, PathFormsOfOneRoute) {
  bootstrapped();
  put(kHexId);
  struct Case {
    const char* method;
    const char* path;
    bool handled;
  } cases[] = {
      {"GET", "/api/notes", true},
      {"GET", "/api/notes/", true},
      {"GET", "/api/./notes", true},
      {"GET", "/api/x/../notes", true},
      {"GET", "/api/%2e/notes", true},
      {"GET", "/api/notes?limit=5#frag", true},
      {"GET", "//api//notes//", false},  // an empty segment inside the path
      {"GET", "api/notes", false},       // the placeholder origin would take "api"
      {"get", "/api/notes", false},
      {"HEAD", "/api/notes", false},
      {"GET", "/api/Notes", false},
      {"GET", "/api/notes/count/x", false},
      {"GET", "/api/unknown", false},
      {"GET", "", false},
      {"GET", "/", false},
      {"PATCH", "/api/tags", false},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.method, c.path).has_value(), c.handled) << c.method << " " << c.path;
}

// Ids are either 24 hex digits or start with "n-".
TEST_F(RouterTest, NoteIdsInPaths) {
  bootstrapped();
  put("n-");
  put("n");
  put(kHexId, R"("linkSlug":"my-plan")");
  EXPECT_EQ(reply("DELETE", "/api/notes/n-").status, 204);
  EXPECT_FALSE(call("DELETE", "/api/notes/n"));  // neither 24 hex digits nor "n-"
  EXPECT_FALSE(call("GET", "/api/notes/0123456789abcdef0123456"));  // 23 digits
  EXPECT_FALSE(call("GET", "/api/notes/ffffffffffffffffffffffff"));  // not in the store: the server may know it

  auto by_id = reply("GET", std::string("/api/notes/") + kHexId);
  EXPECT_EQ(by_id.body.at("id"), kHexId);
  EXPECT_FALSE(call("GET", "/api/notes/my-plan"));  // a slug is no id
  EXPECT_EQ(reply("GET", std::string("/api/notes/") + kHexId + "/backlinks").status, 200);
  // n- was deleted above, so its backlinks are no longer answered locally.
  EXPECT_FALSE(call("GET", "/api/notes/n-/backlinks"));
}

// The topic segment is percent-decoded and then trimmed, so "%20Roadmap" matches only "Roadmap"
// and not "Roadmap Q3".
TEST_F(RouterTest, TopicNameSegmentIsDecodedAndTrimmed) {
  bootstrapped();
  put(kHexId, R"("title":"Notes","topicRefs":["Roadmap Q3"])");
  put("aaaaaaaaaaaaaaaaaaaaaaaa", R"("title":"More","topicRefs":["Roadmap"])");
  EXPECT_EQ(note_ids(reply("GET", "/api/topics/Roadmap%20Q3/backlinks").body), std::vector<std::string>{kHexId});
  EXPECT_EQ(note_ids(reply("GET", "/api/topics/%20Roadmap/backlinks").body),
            std::vector<std::string>{"aaaaaaaaaaaaaaaaaaaaaaaa"});
}

// break_writes makes store writes fail. Each write must still get a local answer, but one carrying
// no effect.
TEST_F(RouterTest, AFailingStoreWriteAnswers500WithoutEffect) {
  put(kHexId);
  break_writes();
  for (auto [method, path, body] : {std::tuple{"POST", "/api/notes", R"({"text":"x"})"},
                                    std::tuple{"PATCH", "/api/notes/0123456789abcdef01234567", R"({"text":"x"})"},
                                    std::tuple{"DELETE", "/api/notes/0123456789abcdef01234567", "null"}}) {
    auto answer = call(method, path, body);
    ASSERT_TRUE(answer) << method;
    EXPECT_EQ(answer->first.status, 500) << method;
    // The body is a fixed error text, whatever the method.
    EXPECT_EQ(answer->first.body, json::Value::parse(R"({"error":"local storage"})"));
    EXPECT_EQ(answer->second.kind, local_api::LocalEffect::Kind::None);
  }
}

// The query is ignored. A tag or topic write needs a segment after the collection, even an empty
// one ("/api/tags/"). Only POST to /api/notes/bulk counts; topic lookup and plain note creation do
// not.
TEST(CatalogWrite, TopicAndTagWritesAndBulkChanges) {
  struct Case {
    const char* method;
    const char* path;
    bool expected;
  } cases[] = {
      {"POST", "/api/topics/lookup?x=1", false}, {"PUT", "/api/tags/work", true},
      {"POST", "/api/topics", false},            {"GET", "/api/tags/work", false},
      {"PUT", "/api/tags", false},               {"PUT", "/api/tags/", true},
      {"DELETE", "/api/topics/a/b", true},       {"POST", "/api/notes/bulk?dry=1", true},
      {"PATCH", "/api/notes/bulk", false},       {"POST", "/api/notes", false},
      {"PATCH", "/api/topics/x?y", true},
  };
  for (const auto& c : cases) EXPECT_EQ(local_api::catalog_write(c.method, c.path), c.expected) << c.method << " " << c.path;
}

// Pairs split on "&" and skip empty pieces. A key without "=" gets an empty value, "+" becomes a
// space, a bad escape stays literal, and an invalid byte such as %FF becomes U+FFFD.
TEST(QueryPairs, FormEncoding) {
  auto pairs = local_api::query_pairs("a=1&&b&c=x+y%21&d=%zz&=e&f=%FF");
  local_api::QueryPairs expected{{"a", "1"}, {"b", ""}, {"c", "x y!"}, {"d", "%zz"}, {"", "e"}, {"f", "\xEF\xBF\xBD"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_TRUE(local_api::purge_requested(local_api::query_pairs("x=1&purge=true")));
  // Only the exact value "true" requests a purge.
  EXPECT_FALSE(local_api::purge_requested(local_api::query_pairs("purge=TRUE&purge=1")));
}

// Unlike query values, a path segment decodes only percent escapes, so "+" stays as it is.
TEST(DecodeSegment, PercentOnly) {
  EXPECT_EQ(local_api::decode_segment("a+b%20c"), "a+b c");
  EXPECT_EQ(local_api::decode_segment("%C3%A9%FF"), "é\xEF\xBF\xBD");
  EXPECT_EQ(local_api::decode_segment("plain"), "plain");
}

// Hex digits may be of either case. Any id starting with "n-", even bare "n-", is a local id, and
// valid_server_id refuses local ids.
TEST(ValidNoteId, ServerIdsAndLocalIds) {
  EXPECT_TRUE(local_api::valid_note_id("0123456789ABCDEFabcdef01"));
  EXPECT_TRUE(local_api::valid_note_id("n-"));
  EXPECT_TRUE(local_api::valid_note_id("n-anything"));
  EXPECT_FALSE(local_api::valid_note_id("n"));
  EXPECT_FALSE(local_api::valid_note_id("0123456789abcdef0123456g"));
  EXPECT_FALSE(local_api::valid_server_id("n-0123456789abcdef012345"));
}

// refused places the message under "error" in the body, and to_json wraps status and body
// together.
TEST(Replies, BuildersAndTheirJson) {
  EXPECT_EQ(local_api::refused(404, "not found").to_json(), R"({"status":404,"body":{"error":"not found"}})");
  EXPECT_EQ(local_api::ok(json::Value::array({1})).to_json(), R"({"status":200,"body":[1]})");
  // A string that is not valid UTF-8 cannot be serialised, so the body becomes null.
  EXPECT_EQ(local_api::ok(json::Value("\xff")).body, json::Value());  // not serialisable: null
}

}  // namespace
}  // namespace quillet::test
