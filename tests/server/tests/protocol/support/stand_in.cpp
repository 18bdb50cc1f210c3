#include "stand_in.h"

#include <fmt/format.h>

#include <atomic>

namespace quillet::test_server::testing {

Answer StandInTest::send(const std::string& method, const std::string& path, const Json& body,
                         const std::string& token, const std::string& workspace) {
  // A new client for each call, on the port the server listens on.
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(10, 0);
  // An empty token means the account signed in at SetUp.
  httplib::Headers headers{{"Authorization", "Bearer " + (token.empty() ? ann.token : token)}};
  if (!workspace.empty()) headers.emplace("X-Quillet-Workspace", workspace);
  std::string text = body.is_null() ? "" : body.dump();
  // GET and PATCH map to their own calls; any other method is sent as POST.
  httplib::Result r = method == "GET"    ? client.Get(path.c_str(), headers)
                      : method == "PATCH" ? client.Patch(path.c_str(), headers, text, "application/json")
                                          : client.Post(path.c_str(), headers, text, "application/json");
  Answer answer;
  // No result means the connection failed or was cut, so status stays 0.
  if (!r) return answer;
  answer.status = r->status;
  answer.headers = r->headers;
  // Parsing is done without exceptions, so a body that is not JSON gives a discarded value instead
  // of throwing.
  answer.body = Json::parse(r->body, nullptr, false);
  return answer;
}

Answer StandInTest::push(const Json& operation, const std::string& token, const std::string& workspace) {
  return send("POST", "/api/sync/push", Json{{"operations", Json::array({operation})}}, token, workspace);
}

Json StandInTest::create(const std::string& id, const Json& content, const std::string& workspace) {
  Json note = {{"localRevision", 1},
               {"id", id},
               {"text", ""},
               {"tags", Json::array()},
               {"links", Json::array()},
               {"images", Json::array()},
               {"topicOrder", 0.0},
               {"createdAt", "2025-03-01T09:00:00Z"},
               {"updatedAt", "2025-03-01T09:00:00Z"},
               {"activityAt", "2025-03-01T09:00:00Z"},
               {"version", 0}};
  // update overwrites top-level keys, so content replaces defaults; {"text": "v1"} replaces the
  // empty text.
  note.update(content);
  Answer a = push({{"operationId", op_id()}, {"noteId", id}, {"kind", "create"}, {"base", nullptr}, {"note", note},
                   {"purge", false}, {"localHistory", Json::array()}},
                  "", workspace);
  EXPECT_EQ(a.status, 200);
  const Json& result = a.body["results"][0];
  EXPECT_TRUE(result.contains("events")) << result.dump();
  // A refused create gives a null Json.
  return result.contains("events") ? result["events"][0]["note"] : Json();
}

std::string server_id(int n) {
  static std::atomic<int> serial{0};
  // Twelve hex digits of the serial, then twelve of n: serial 3 with n 5 gives
  // 000000000003000000000005.
  return fmt::format("{:012x}{:012x}", ++serial, n);
}

std::string op_id() {
  static std::atomic<int> serial{0};
  return fmt::format("op-{}", ++serial);
}

}  // namespace quillet::test_server::testing
