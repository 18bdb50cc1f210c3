/*
 * Tests the named lock wrappers. Once a holder throws or explicitly poisons its guard, every later
 * lock attempt fails with an error whose message is the lock's name.
 */
#include "base/named_lock.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillet::base {
namespace {

TEST(NamedLockTest, HolderThatThrowsPoisonsTheLockForGood) {
  NamedMutex<int> lock("cache lock", 1);
  try {
    // The guard is destroyed while the exception unwinds, and that is what leaves the lock
    // poisoned.
    auto guard = lock.lock().value();
    *guard = 2;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto again = lock.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "cache lock");
  EXPECT_FALSE(lock.lock());
}

TEST(NamedLockTest, NormalReleaseLeavesItUsable) {
  NamedRwLock<int> lock("session lock", 1);
  { *lock.write().value() = 5; }
  EXPECT_EQ(*lock.read().value(), 5);
  {
    auto w = lock.write().value();
    // Calling poison() on a live guard has the same lasting effect as a throw.
    w.poison();
  }
  ASSERT_FALSE(lock.read());
  EXPECT_EQ(lock.read().error().message(), "session lock");
}

}  // namespace
}  // namespace quillet::base
