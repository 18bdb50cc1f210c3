// Prints the store's figures:
//   - applying 100,000 server notes in pages of 500 (notes per second), next
//     to a bare prepared-statement insert of the same rows in the same run;
//     the ratio of the two is the figure we track (aim: at most 3);
//   - opening the library of 100,000 notes and loading its cache (seconds);
//   - local writes per second.
// Usage: store_bench [notes] (default 100000). Works in a temporary folder.
#include "store/schema.h"
#include "store/store.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

using namespace quillet;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string note_json(int i) {
  std::string id = fmt::format("{:024x}", i);
  return fmt::format(
      R"({{"id":"{}","text":"Meeting notes number {} with a few words of text in it","title":"Note {}",)"
      R"("tags":["work","t{}"],"createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z",)"
      R"("activityAt":"2024-01-02T00:00:00Z","version":3}})",
      id, i, i, i % 50);
}

[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "store_bench: {}\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 100000;
  constexpr int kPage = 500;
  std::string folder =
      (std::filesystem::temp_directory_path() / "quillet-store-bench-XXXXXX").string();
  if (!::mkdtemp(folder.data())) fail("mkdtemp");

  // Server pages, built before timing.
  std::vector<store::RemoteBatch> pages;
  for (int start = 0; start < total; start += kPage) {
    store::RemoteBatch page;
    page.bootstrap = true;
    for (int i = start; i < std::min(total, start + kPage); ++i) {
      page.changes.push_back(json::Value::parse(fmt::format(
          R"({{"noteId":"{:024x}","revision":{},"note":{}}})", i, i + 1, note_json(i))));
    }
    page.cursor = std::to_string(start);
    page.complete = start + kPage >= total;
    pages.push_back(std::move(page));
  }

  // The bare insert of the same note rows (one transaction per page, one
  // statement reused) and the apply take turns page by page, each timed on its
  // own, so that a slow spell of the machine weighs on both sides alike.
  double bare_seconds = 0;
  double apply_seconds = 0;
  {
    auto bare = store::Database::open(folder + "/bare.db");
    if (!bare || !store::schema::create(*bare)) fail("bare open");
    auto insert = bare->prepare(
        "INSERT INTO notes (id, json, activity_at, deleted_at) VALUES (?1, ?2, ?3, NULL)");
    if (!insert) fail(insert.error().message);
    auto opened = store::Store::open(folder + "/lib.db");
    if (!opened) fail(opened.error().message);
    for (const auto& page : pages) {
      auto start = Clock::now();
      if (!bare->exec_batch("BEGIN")) fail("begin");
      for (const auto& change : page.changes) {
        const std::string& id = change["noteId"].get_ref<const std::string&>();
        std::string json = change["note"].dump();
        if (!insert->bind_all(id, json, std::string("2024-01-02T00:00:00Z")) || !insert->step())
          fail("insert");
        insert->reset();
      }
      if (!bare->exec_batch("COMMIT")) fail("commit");
      bare_seconds += seconds_since(start);

      start = Clock::now();
      auto applied = (*opened)->apply_remote(page);
      if (!applied) fail(applied.error().message);
      apply_seconds += seconds_since(start);
    }
  }
  fmt::print("apply server changes: {} notes in pages of {}: {:.0f} notes/s\n", total, kPage,
             total / apply_seconds);
  fmt::print("bare insert of the same rows:              {:.0f} notes/s\n", total / bare_seconds);
  fmt::print("ratio (apply time / bare insert time):     {:.2f}\n", apply_seconds / bare_seconds);

  auto start = Clock::now();
  auto opened = store::Store::open(folder + "/lib.db");
  if (!opened) fail(opened.error().message);
  double open_seconds = seconds_since(start);
  fmt::print("open library of {} notes and load cache: {:.3f} s\n", total, open_seconds);

  std::shared_ptr<store::Store> library = *opened;
  constexpr int kWrites = 2000;
  start = Clock::now();
  for (int i = 0; i < kWrites; ++i) {
    auto note = library->get(fmt::format("{:024x}", i % total));
    if (!note) fail("missing note");
    note->text += " edited";
    auto written = library->write_local(std::move(*note), "update", false, std::nullopt);
    if (!written) fail(written.error().message);
  }
  fmt::print("local writes: {:.0f} writes/s\n", kWrites / seconds_since(start));

  std::filesystem::remove_all(folder);
  return 0;
}
