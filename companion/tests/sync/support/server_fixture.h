#pragma once
// A program state talking to a stand-in server of its own, with a user
// signed in through the sign-in commands. Header-only: only the integration
// tests link the server harness.
#include "app_fixture.h"
#include "api/body_text.h"
#include "base/date_time.h"
#include "app/sign_in.h"
#include "sync/loop.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace quillet::test {

class ServerTest : public ::testing::Test {
 protected:
  explicit ServerTest(quillet::testing::Speaks speaks = quillet::testing::Speaks::Http11);
  // Signs in through "auth_request_otp" and "auth_verify_otp"; the owner id.
  std::string sign_in(const std::string& email);
  // The owner's library of that workspace, opened.
  std::shared_ptr<store::Store> library(const std::optional<std::string>& workspace = std::nullopt);
  // One sync pass of that library; fails the test on an error.
  bool pass(const std::optional<std::string>& workspace = std::nullopt);
  api::ApiResult<bool> try_pass(const std::optional<std::string>& workspace = std::nullopt);
  // Passes until a pass answers "no more" (at most `limit`); how many ran.
  int sync_until_idle(const std::optional<std::string>& workspace = std::nullopt, int limit = 500);
  // A note written locally, as the pages would.
  api::models::Note write(const std::optional<std::string>& workspace, const std::string& id,
                          const std::string& text, const std::string& kind = "create");
  // The requests the server got for paths that begin with `prefix`.
  std::vector<nlohmann::json> requests_to(const std::string& prefix);

  quillet::testing::TestServer server;
  AppFixture fx;
  std::string email = "ann@example.com";
};

inline ServerTest::ServerTest(quillet::testing::Speaks speaks) : server(speaks), fx(server.base_url()) {}

inline std::string ServerTest::sign_in(const std::string& address) {
  auto requested = fx.run(sign_in::auth_request_otp(*fx.app, address, "en"));
  EXPECT_TRUE(requested) << requested.error().display();
  auto code = server.call("GET", "/__control/code?email=" + std::string(api::trim_white(address)));
  std::string text = code.is_object() ? code.value("code", "") : code.get<std::string>();
  auto verified = fx.run(sign_in::auth_verify_otp(*fx.app, address, text, std::nullopt));
  EXPECT_TRUE(verified) << verified.error().display();
  return fx.state->owner().value_or("");
}

inline std::shared_ptr<store::Store> ServerTest::library(const std::optional<std::string>& workspace) {
  auto opened = fx.libraries->open(fx.state->owner().value_or(""), workspace);
  EXPECT_TRUE(opened) << opened.error().display();
  return opened ? *opened : nullptr;
}

inline api::ApiResult<bool> ServerTest::try_pass(const std::optional<std::string>& workspace) {
  return fx.run(library::sync_pass(*fx.app, workspace, library(workspace)));
}

inline bool ServerTest::pass(const std::optional<std::string>& workspace) {
  auto result = try_pass(workspace);
  EXPECT_TRUE(result) << result.error().display();
  return result && *result;
}

inline int ServerTest::sync_until_idle(const std::optional<std::string>& workspace, int limit) {
  int n = 0;
  while (n < limit) {
    ++n;
    auto result = try_pass(workspace);
    if (result && !*result) break;
  }
  return n;
}

inline api::models::Note ServerTest::write(const std::optional<std::string>& workspace, const std::string& id,
                                    const std::string& text, const std::string& kind) {
  auto store = library(workspace);
  auto held = store->get(id);
  api::models::Note note;
  if (held) {
    note = *held;
  } else {
    note.id = id;
    note.created_at = note.updated_at = note.activity_at = base::DateTime::now_utc();
  }
  note.text = text;
  std::optional<int64_t> base;
  if (held) base = held->local_revision;
  auto written = store->write_local(note, kind, false, base);
  EXPECT_TRUE(written) << written.error().display();
  return written ? *written : note;
}

inline std::vector<nlohmann::json> ServerTest::requests_to(const std::string& prefix) {
  std::vector<nlohmann::json> out;
  for (const auto& r : server.requests()) {
    if (r["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(r);
  }
  return out;
}

}  // namespace quillet::test
