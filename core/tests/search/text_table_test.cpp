#include "search/text_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace quillet::search::prepared {
namespace {

// Random inserts and erases against a plain map. The hashes share their top
// bits in small groups, so ids crowd the same home slots and long probe runs
// wrap around the end of the index; erasing from the middle of such a run
// must leave every other entry findable.
TEST(TextTable, AgreesWithAPlainMapUnderCrowdedSlots) {
  auto hash_of = [](int key) { return (static_cast<uint64_t>(key % 5) << 61) | static_cast<uint64_t>(key); };
  TextTable table;
  std::map<int, std::string> model;
  std::mt19937 random(11);
  for (int step = 0; step < 4000; ++step) {
    const int key = static_cast<int>(random() % 300);
    const std::string id = "note-" + std::to_string(key);
    if (random() % 3 == 0) {
      auto removed = table.erase(id, hash_of(key));
      auto found = model.find(key);
      ASSERT_EQ(removed.has_value(), found != model.end()) << id;
      if (removed) {
        EXPECT_EQ(*removed, found->second.size());
        model.erase(found);
      }
    } else if (!model.contains(key)) {
      std::string text = std::string(static_cast<size_t>(key % 7), 'x') + "\x01text of " + id;
      ASSERT_TRUE(table.insert(id, hash_of(key), text));
      model[key] = text;
    }
  }
  ASSERT_EQ(table.size(), model.size());
  for (int key = 0; key < 300; ++key) {
    const std::string id = "note-" + std::to_string(key);
    auto found = table.find(id, hash_of(key));
    auto expected = model.find(key);
    ASSERT_EQ(found.has_value(), expected != model.end()) << id;
    if (found) {
      EXPECT_EQ(*found, expected->second);
    }
  }
}

TEST(TextTable, AnEqualHashIsNotAnEqualId) {
  TextTable table;
  ASSERT_TRUE(table.insert("a", 7, "text a"));
  ASSERT_TRUE(table.insert("b", 7, "text b"));
  ASSERT_TRUE(table.insert("", 8, ""));
  EXPECT_EQ(table.find("a", 7), "text a");
  EXPECT_EQ(table.find("b", 7), "text b");
  EXPECT_EQ(table.find("", 8), "");
  EXPECT_FALSE(table.find("c", 7));
  EXPECT_FALSE(table.erase("c", 7));
  EXPECT_EQ(table.erase("a", 7), 6u);
  EXPECT_EQ(table.find("b", 7), "text b");
  EXPECT_FALSE(TextTable().find("a", 7));
}

}  // namespace
}  // namespace quillet::search::prepared
