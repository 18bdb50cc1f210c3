// Fault soak: two clients of one owner, each with its own data directory,
// make random edits to a shared set of notes while the server fails, delays,
// drops and throttles requests on every route; then the faults stop and both
// sync until idle. Nothing may be lost or applied twice. Seeded; the seed is
// printed (QUILLET_SOAK_SEED repeats a run).
#include "app/sign_in.h"
#include "store/sqlite.h"
#include "support/app_fixture.h"
#include "sync/loop.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace quillet;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using quillet::test::AppFixture;

namespace {

constexpr int kEdits = 500;
constexpr int kSeededNotes = 8;

struct Client {
  explicit Client(const std::string& base) : fx(base, {3000ms, 1000ms}) {}
  AppFixture fx;
  std::shared_ptr<store::Store> store() { return *fx.libraries->open(*fx.state->owner(), std::nullopt); }
  api::ApiResult<bool> pass() { return fx.run(library::sync_pass(*fx.app, std::nullopt, store())); }
};

void sign_in(quillet::testing::TestServer& server, Client& c, const std::string& email) {
  ASSERT_TRUE(c.fx.run(sign_in::auth_request_otp(*c.fx.app, email, std::nullopt)));
  std::string code = server.call("GET", "/__control/code?email=" + email)["code"];
  ASSERT_TRUE(c.fx.run(sign_in::auth_verify_otp(*c.fx.app, email, code, std::nullopt)));
}

std::uint64_t soak_seed() {
  if (const char* s = std::getenv("QUILLET_SOAK_SEED")) return std::strtoull(s, nullptr, 10);
  return std::random_device{}();
}

std::string token(int edit) { return "<e" + std::to_string(edit) + ">"; }

int occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Every history entry of a library that mentions the text.
int64_t history_mentions(const std::string& db_path, const std::string& text) {
  auto db = store::Database::open(db_path);
  if (!db) return 0;
  auto n = db->query_int("SELECT count(*) FROM history WHERE instr(json, ?1) > 0", text);
  return n ? *n : 0;
}

TEST(SyncSoak, TwoClientsUnderServerFaultsLoseNothingAndApplyNothingTwice) {
  std::uint64_t seed = soak_seed();
  std::printf("sync soak seed: %llu\n", static_cast<unsigned long long>(seed));
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 random(seed);

  quillet::testing::TestServer server;
  const std::string email = "soak@example.com";
  Client a(server.base_url()), b(server.base_url());
  sign_in(server, a, email);
  sign_in(server, b, email);
  ASSERT_EQ(a.fx.state->owner(), b.fx.state->owner());

  Json seeded = Json::array();
  for (int i = 0; i < kSeededNotes; ++i) seeded.push_back({{"text", "note " + std::to_string(i)}});
  auto written = server.call("POST", "/__control/notes", Json{{"email", email}, {"notes", seeded}}.dump());
  ASSERT_EQ(written["written"], kSeededNotes) << written.dump();
  for (Client* c : {&a, &b}) {
    for (int i = 0; i < 50 && c->pass().value_or(true); ++i) {
    }
  }
  std::vector<std::string> ids;
  auto lib = server.library(Json{{"email", email}});
  for (const auto& note : lib["notes"]) ids.push_back(note["id"]);
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kSeededNotes)) << lib.dump().substr(0, 500);

  server.call("POST", "/__control/faults/seed", Json{{"seed", seed}}.dump());
  server.add_fault(Json::array({
      {{"path", "/api/*"}, {"status", 500}, {"body", R"({"error":"boom"})"}, {"chance", 0.08}, {"count", 100000}},
      {{"path", "/api/*"}, {"status", 429}, {"chance", 0.05}, {"count", 100000}},
      {{"path", "/api/*"}, {"drop", true}, {"chance", 0.05}, {"count", 100000}},
      {{"path", "/api/sync/push"}, {"dropAfter", true}, {"chance", 0.1}, {"count", 100000}},
      {{"path", "/api/*"}, {"delayMs", 30}, {"chance", 0.1}, {"count", 100000}},
  }));

  std::uniform_int_distribution<int> pick_note(0, kSeededNotes - 1);
  std::bernoulli_distribution pick_a(0.5), sync_now(0.3);
  for (int edit = 0; edit < kEdits; ++edit) {
    Client& c = pick_a(random) ? a : b;
    const std::string& id = ids[static_cast<std::size_t>(pick_note(random))];
    auto store = c.store();
    auto held = store->get(id);
    ASSERT_TRUE(held) << id;
    api::models::Note note = *held;
    note.text += " " + token(edit);
    auto written = store->write_local(note, "update", false, held->local_revision);
    ASSERT_TRUE(written) << written.error().display();
    if (sync_now(random)) (void)c.pass();
  }

  server.clear_faults();
  // Both sync until two rounds in a row change nothing and leave nothing queued.
  int quiet_rounds = 0;
  for (int round = 0; round < 2000 && quiet_rounds < 2; ++round) {
    bool busy = false;
    for (Client* c : {&a, &b}) {
      auto result = c->pass();
      busy = busy || !result || *result || c->store()->sync_status().pending > 0;
    }
    quiet_rounds = busy ? 0 : quiet_rounds + 1;
  }

  auto server_notes = server.library({{"email", email}})["notes"];
  std::map<std::string, std::string> on_server;
  for (const auto& n : server_notes) on_server[n["id"]] = n["text"];
  for (Client* c : {&a, &b}) {
    auto status = c->store()->sync_status();
    EXPECT_EQ(status.pending, 0u) << "blocked " << status.blocked << " "
                                  << (status.failures.empty() ? "" : status.failures[0].message);
    EXPECT_EQ(status.downloaded, on_server.size());
    for (const auto& [id, text] : on_server) {
      auto held = c->store()->get(id);
      ASSERT_TRUE(held) << id;
      EXPECT_EQ(held->text, text) << id;
    }
  }
  std::string feed = server.library({{"email", email}})["feed"].dump();
  int lost = 0, twice = 0;
  for (int edit = 0; edit < kEdits; ++edit) {
    std::string t = token(edit);
    int in_notes = 0;
    for (const auto& [id, text] : on_server) in_notes += occurrences(text, t);
    if (in_notes > 1) ++twice;
    if (in_notes == 0 && history_mentions(a.store()->path(), t) == 0 &&
        history_mentions(b.store()->path(), t) == 0 && feed.find(t) == std::string::npos) {
      ++lost;
    }
  }
  EXPECT_EQ(lost, 0) << "seed " << seed;
  EXPECT_EQ(twice, 0) << "seed " << seed;
}

}  // namespace
