#pragma once
// A store on a fresh temporary file, with a second raw connection for
// looking at (and arranging) rows directly.
#include "store/store.h"

#include <gtest/gtest.h>

#include <memory>

#include "fixtures.h"
#include "temp_dir.h"

namespace quillet::test {

class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Store::open(dir.file("lib.db"));
    ASSERT_TRUE(opened) << opened.error().message;
    store = std::move(*opened);
    auto db = store::Database::open(dir.file("lib.db"));
    ASSERT_TRUE(db);
    raw = std::make_unique<store::Database>(std::move(*db));
  }
  int64_t count(const std::string& sql) { return test::count(*raw, sql); }
  std::string text(const std::string& sql) { return test::text_of(*raw, sql); }
  // Writes a note as a create and returns it as stored.
  api::models::Note create(const std::string& id, const std::string& body = "", const std::string& more = "") {
    auto written = store->write_local(make_note(id, body, more), "create", false, std::nullopt);
    EXPECT_TRUE(written) << written.error().message;
    return written ? *written : make_note(id);
  }

  TempDir dir;
  std::shared_ptr<store::Store> store;
  std::unique_ptr<store::Database> raw;
};

}  // namespace quillet::test
