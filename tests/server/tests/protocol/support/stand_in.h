#pragma once
// A stand-in server for one test with one signed-in user, and plain HTTP calls
// to it as the client makes them.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>

#include "test_server.h"

namespace quillet::test_server::testing {

using Json = nlohmann::json;

struct Answer {
  int status = 0;  // 0: no answer (the connection failed or was cut)
  Json body;
  httplib::Headers headers;
};

class StandInTest : public ::testing::Test {
 public:
  void SetUp() override { ann = server.sign_in_as("ann@example.com"); }

  // Sends a request as `token` in `workspace` (empty: the personal library).
  Answer send(const std::string& method, const std::string& path, const Json& body = nullptr,
              const std::string& token = "", const std::string& workspace = "");
  // Pushes one operation; the answer's body is {"results": [...]}.
  Answer push(const Json& operation, const std::string& token = "", const std::string& workspace = "");
  // Pushes a create of a note with that server-form id and content; returns the stored note.
  Json create(const std::string& id, const Json& content = Json::object(), const std::string& workspace = "");

  quillet::testing::TestServer server;
  quillet::testing::TestServer::Account ann;
};

// A fresh id of the server's form (24 hexadecimal digits) that ends in `n`.
std::string server_id(int n);
// A fresh operation id.
std::string op_id();

}  // namespace quillet::test_server::testing
