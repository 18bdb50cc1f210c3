// Readers and writers of one library on several threads at once: local
// writes, server batches, outbox work, cache reads and searches that take the
// cache lock before the search lock. Run under ThreadSanitizer in CI.
#include "store/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/models/outbox.h"
#include "json/value.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace quillet::store {
namespace {

// Three writer threads run to completion while two readers and one pusher loop over the same store
// until writers_done is set. Every failed call bumps the shared failures counter instead of
// asserting, so a worker thread never aborts the test midway.
TEST(Concurrency, ReadersAndWritersShareOneLibrary) {
  test::TempDir dir;
  auto opened = Store::open(dir.file("lib.db"));
  ASSERT_TRUE(opened) << opened.error().message;
  std::shared_ptr<Store> store = *opened;
  // Each local writer makes 25 notes and each server batch carries one note, so the final checks
  // expect ids a0..a24, b0..b24 and s0..s24.
  constexpr int kWrites = 25;
  std::atomic<bool> writers_done{false};
  std::atomic<int> failures{0};

  auto local_writer = [&](const std::string& prefix) {
    for (int i = 0; i < kWrites; ++i) {
      std::string id = prefix + std::to_string(i);
      // Creates with no expected revision, then reads the note back so the update below can pass
      // the revision it just saw.
      if (!store->write_local(test::make_note(id, "t", R"("tags":["x"])"), "create", false, std::nullopt)) ++failures;
      auto note = store->get(id);
      if (!note) {
        ++failures;
        continue;
      }
      note->text = "edited";
      // The update names note->local_revision as its expected revision, so it races the pusher's
      // acknowledgements of the same note.
      if (!store->write_local(*note, "update", false, note->local_revision)) ++failures;
    }
  };
  auto server_writer = [&] {
    for (int i = 0; i < kWrites; ++i) {
      RemoteBatch batch;
      // One change per batch, for note s<i>, with cursor i; the last batch leaves the stored
      // cursor at "24".
      batch.changes = {json::Value::parse(R"({"noteId":"s)" + std::to_string(i) + R"(","note":)" +
                                          test::note_text("s" + std::to_string(i), "server") + "}")};
      batch.cursor = std::to_string(i);
      if (!store->apply_remote(batch)) ++failures;
    }
  };
  auto pusher = [&] {
    // next_mutation can fail (outer result) or find nothing queued (empty inner value); only the
    // second case is normal.
    while (!writers_done) {
      auto next = store->next_mutation();
      if (!next) {
        ++failures;
        continue;
      }
      if (*next) {
        RemoteBatch ack;
        // Acknowledges the mutation just taken, by operation id, through the same apply_remote
        // path that the server writer uses.
        ack.acknowledged = (*next)->operation_id;
        if (!store->apply_remote(ack)) ++failures;
      }
      (void)store->sync_status();
    }
  };
  auto reader = [&] {
    while (!writers_done) {
      (void)store->get("a3");
      (void)store->tag_counts();
      (void)store->plugin_pins();
      (void)store->get_sync_state("cursor");
      // A search: cache lock for reading, then the search lock.
      auto cache = store->cache().read();
      auto search = store->search().lock();
      if (cache && search) {
        for (const auto& [id, note] : **cache) (*search)->invalidate(id);
      }
    }
  };

  std::vector<std::thread> threads;
  threads.emplace_back(reader);
  threads.emplace_back(reader);
  threads.emplace_back(pusher);
  // The writers start after the readers and the pusher, so the writes overlap the loops that are
  // already running.
  std::thread a(local_writer, "a"), b(local_writer, "b"), s(server_writer);
  a.join();
  b.join();
  s.join();
  // Set only after every writer has joined, so the loop threads keep running through all writes;
  // joining them before this line would hang.
  writers_done = true;
  for (auto& t : threads) t.join();

  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kWrites; ++i) {
    for (const char* prefix : {"a", "b", "s"}) {
      auto note = store->get(prefix + std::to_string(i));
      ASSERT_TRUE(note) << prefix << i;
      // Server notes are never edited locally, so only a- and b-prefixed notes must read "edited".
      if (prefix[0] != 's') {
        EXPECT_EQ(note->text, "edited");
      }
    }
  }
  EXPECT_EQ(store->get_sync_state("cursor"), std::to_string(kWrites - 1));
  EXPECT_EQ(store->sync_status().downloaded, 3u * kWrites);
}

}  // namespace
}  // namespace quillet::store
