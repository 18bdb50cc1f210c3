/*
 * Tests the log module: filter names mapped to numeric levels, the process-wide filter that
 * enabled consults, and the line format. set_filter changes global state, so the target test sets
 * it explicitly before each group of checks.
 */
#include "base/log.h"

#include <gtest/gtest.h>

namespace quillet::log {
namespace {

TEST(LogTest, FilterNamesAnyCase) {
  struct Case {
    const char* name;
    std::optional<int> level;
  } cases[] = {{"off", 0},  {"ERROR", 1},         {"Warn", 2},        {"info", 3},
               {"DeBuG", 4}, {"trace", 5},         {"verbose", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_filter(c.name), c.level) << c.name;
}

TEST(LogTest, OnlyOwnTargetsPassTheFilter) {
  set_filter(static_cast<int>(Level::Info));
  // In these cases only targets beginning with "quillet" pass; hyper::client is dropped even at
  // Error. A filter of 0 blocks every level.
  EXPECT_TRUE(enabled(Level::Info, "quillet_core::store"));
  EXPECT_TRUE(enabled(Level::Error, "quillet_companion_lib::recorder"));
  EXPECT_FALSE(enabled(Level::Debug, "quillet_core::store"));
  EXPECT_FALSE(enabled(Level::Error, "hyper::client"));
  set_filter(0);
  EXPECT_FALSE(enabled(Level::Error, "quillet_core::store"));
  set_filter(static_cast<int>(Level::Trace));
  EXPECT_TRUE(enabled(Level::Trace, "quillet"));
}

TEST(LogTest, LineFormat) {
  EXPECT_EQ(format_line(Level::Warn, "quillet_core::store", "disk full"),
            "WARN quillet_core::store: disk full");
}

}  // namespace
}  // namespace quillet::log
