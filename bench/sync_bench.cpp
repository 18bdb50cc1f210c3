// Prints what a new user waits for: the full download of a library of
// 50,000 notes from the stand-in server into an empty library, through the
// same sync cycle as the program (HTTP, page decoding, the store, events),
// next to the time the store alone takes to apply the very same pages.
// The last line reads "bootstrap_vs_store=<ratio>" (aim: at most 2).
// Usage: sync_bench [notes] (default 50000). Works in a temporary folder.
#include "api/client.h"
#include "runtime/runtime.h"
#include "store/store.h"
#include "sync/cycle.h"
#include "test_server.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>

using namespace quillet;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "sync_bench: {}\n", what);
  std::exit(1);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Notes of a realistic size: a title, two tags and about 1.5 KB of text.
nlohmann::json seed_note(std::mt19937& random, int i) {
  static const char* const kWords[] = {"meeting", "roadmap", "budget", "quarter", "launch",  "customer", "design",
                                       "review",  "décision", "встреча", "회의",    "予算",    "owner",    "notes"};
  std::string text;
  while (text.size() < 1500) {
    text += kWords[random() % std::size(kWords)];
    text += random() % 10 == 0 ? ".\n" : " ";
  }
  return {{"title", fmt::format("Note {}", i)},
          {"text", std::move(text)},
          {"tags", {"work", fmt::format("t{}", i % 40)}}};
}

class CountingHost : public sync::SyncHost {
 public:
  void event(std::string_view, const json::Value&) override { ++events; }
  api::Task<api::ApiResult<bool>> prefetch_media(store::Store&) override { co_return false; }
  size_t events = 0;
};

std::shared_ptr<store::Store> empty_library(const std::string& file, const std::string& owner) {
  auto opened = store::Store::open(file);
  if (!opened) fail(opened.error().message);
  if (!(*opened)->set_sync_state_checked("owner_user_id", owner)) fail("owner");
  return *opened;
}

// The pages of a full download as the server sends them, fetched before any timing.
std::vector<store::RemoteBatch> download_pages(runtime::Runtime& rt, const api::ApiClient& client) {
  std::vector<store::RemoteBatch> pages;
  std::string path = "/api/sync/bootstrap";
  for (;;) {
    auto page = rt.block_on(api::send_json(client, "GET", path, std::nullopt, std::nullopt));
    if (!page) fail(page.error().display());
    store::RemoteBatch batch;
    batch.bootstrap = true;
    batch.changes.assign((*page)["events"].begin(), (*page)["events"].end());
    batch.cursor = (*page)["cursor"].get<std::string>();
    batch.complete = (*page)["complete"].get<bool>();
    batch.revision = (*page)["revision"].get<int64_t>();
    pages.push_back(std::move(batch));
    if (pages.back().complete) return pages;
    path = "/api/sync/bootstrap?cursor=" + *api::path_segment(*pages.back().cursor);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 50000;
  std::string folder = (std::filesystem::temp_directory_path() / "quillet-sync-bench-XXXXXX").string();
  if (!::mkdtemp(folder.data())) fail("mkdtemp");

  quillet::testing::TestServer server;
  auto account = server.sign_in_as("bench@example.com");
  std::mt19937 random(7);
  constexpr int kSeedBatch = 2000;
  for (int start = 0; start < total; start += kSeedBatch) {
    nlohmann::json notes = nlohmann::json::array();
    for (int i = start; i < std::min(total, start + kSeedBatch); ++i) notes.push_back(seed_note(random, i));
    server.call("POST", "/__control/notes", nlohmann::json{{"email", "bench@example.com"}, {"notes", notes}}.dump());
  }
  const auto page_size = server.call("POST", "/__control/settings", "{}")["pageSize"].get<int>();

  auto rt = runtime::Runtime::create();
  if (!rt) fail(rt.error());
  api::ApiClient client((*rt)->executor(), server.base_url(), "companion", api::Application{"companion", "0.9.3"});
  client.set_token(account.token);

  // The pages of the same download, fetched before any timing, for the store alone.
  auto pages = download_pages(**rt, client);

  // The whole bootstrap (cycles until the library is complete and idle) and
  // the store alone applying the very same pages into another empty library
  // take turns, a cycle and a page, each timed on its own, so that a slow
  // spell of the machine weighs on both sides alike.
  CountingHost host;
  auto library = empty_library(folder + "/synced.db", account.user_id);
  auto alone = empty_library(folder + "/alone.db", account.user_id);
  double bootstrap_seconds = 0;
  double store_seconds = 0;
  size_t applied_pages = 0;
  auto apply_alone = [&] {
    auto start = Clock::now();
    if (auto applied = alone->apply_remote(pages[applied_pages++]); !applied) fail(applied.error().message);
    store_seconds += seconds_since(start);
  };
  int cycles = 0;
  for (bool more = true; more; ++cycles) {
    auto start = Clock::now();
    auto result = (*rt)->block_on(sync::cycle(library, client, host));
    if (!result) fail(result.error().display());
    more = *result;
    bootstrap_seconds += seconds_since(start);
    if (applied_pages < pages.size()) apply_alone();
  }
  while (applied_pages < pages.size()) apply_alone();
  if (library->sync_status().downloaded != static_cast<uint64_t>(total)) fail("the library is not whole");

  fmt::print("{} notes in {} pages of {} ({} sync cycles, {} events)\n", total, pages.size(), page_size, cycles,
             host.events);
  fmt::print("bootstrap from the server: {:.2f} s ({:.0f} notes/s)\n", bootstrap_seconds, total / bootstrap_seconds);
  fmt::print("store alone, same pages:   {:.2f} s ({:.0f} notes/s)\n", store_seconds, total / store_seconds);
  std::filesystem::remove_all(folder);
  fmt::print("bootstrap_vs_store={:.2f}\n", bootstrap_seconds / store_seconds);
  return 0;
}
