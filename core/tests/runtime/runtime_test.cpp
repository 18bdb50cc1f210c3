/*
 * Exercises the coroutine runtime and its helpers: four worker threads plus a separate blocking
 * executor, spawn and block_on, with_timeout, AsyncMutex, WakeSignal, Watch and Channel. Each test
 * builds its own runtime with make_runtime. Coroutines are driven either by block_on, which waits
 * for one task's result, or by spawn plus a std::promise that the last task fulfils; the test
 * thread waits on that promise with a time limit, so a hang fails the test instead of blocking it.
 * Several tests signal from a plain std::thread to show that the primitives can be fed from
 * outside the workers.
 */
#include "runtime/async_mutex.h"
#include "runtime/channel.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "runtime/wake_signal.h"
#include "runtime/watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using quillet::runtime::Runtime;
using quillet::runtime::Task;

namespace {

std::unique_ptr<Runtime> make_runtime() {
  auto rt = Runtime::create();
  EXPECT_TRUE(rt.has_value());
  return std::move(*rt);
}

TEST(Runtime, RunsTasksOnFourWorkersAndBlockingWorkElsewhere) {
  auto rt = make_runtime();
  EXPECT_EQ(rt->worker_count(), 4);
  auto blocking = rt->blocking_executor();
  Runtime* self = rt.get();
  // The runtime pointer and blocking executor are passed as coroutine parameters rather than
  // captured, since a lambda's captures do not outlive its call while the coroutine frame keeps
  // its parameters.
  auto result = rt->block_on([](asio::any_io_executor blocking, Runtime* self) -> Task<std::pair<bool, bool>> {
    bool task_on_worker = self->on_worker();
    bool blocking_on_worker =
        co_await quillet::runtime::spawn_blocking(blocking, [self] { return self->on_worker(); });
    // Resumed on a worker again after the blocking call.
    co_return std::pair{task_on_worker && self->on_worker(), blocking_on_worker};
  }(blocking, self));
  EXPECT_TRUE(result.first);
  EXPECT_FALSE(result.second);
}

TEST(Runtime, SpawnedTasksSpreadOverWorkersAndAllFinish) {
  auto rt = make_runtime();
  std::mutex m;
  std::set<std::thread::id> threads;
  std::atomic<int> done{0};
  std::promise<void> all;
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    rt->spawn([](std::mutex& m, std::set<std::thread::id>& threads, std::atomic<int>& done,
                 std::promise<void>& all) -> Task<void> {
      co_await quillet::runtime::sleep_for(1ms);
      {
        std::lock_guard lock(m);
        threads.insert(std::this_thread::get_id());
      }
      // ++done on the atomic gives each task a distinct result, so exactly one task sees kTasks
      // and fulfils the promise once.
      if (++done == kTasks) all.set_value();
    }(m, threads, done, all));
  }
  ASSERT_EQ(all.get_future().wait_for(10s), std::future_status::ready);
  {
    std::lock_guard lock(m);
    // At most four distinct threads may appear; fewer are allowed, since not every worker has to
    // take a task.
    EXPECT_LE(threads.size(), 4u);
  }

  // Four tasks that each wait for all four to be running at once: only four
  // workers running side by side let them meet.
  std::condition_variable met;
  int running = 0;
  std::set<std::thread::id> meeting_threads;
  std::promise<void> four_done;
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    rt->spawn([](std::mutex& m, std::condition_variable& met, int& running, std::set<std::thread::id>& ids,
                 std::atomic<int>& finished, std::promise<void>& done) -> Task<void> {
      {
        std::unique_lock lock(m);
        ++running;
        ids.insert(std::this_thread::get_id());
        met.notify_all();
        // Each task blocks its worker on the condition variable, not on a coroutine wait, so
        // running can only reach 4 if four distinct workers run the tasks at once; the 5s limit
        // stops a failure from hanging.
        met.wait_for(lock, 5s, [&] { return running == 4; });
      }
      if (++finished == 4) done.set_value();
      co_return;
    }(m, met, running, meeting_threads, finished, four_done));
  }
  ASSERT_EQ(four_done.get_future().wait_for(30s), std::future_status::ready);
  std::lock_guard lock(m);
  EXPECT_EQ(running, 4);
  // Four different thread ids confirm that each task held its own worker.
  EXPECT_EQ(meeting_threads.size(), 4u);
}

TEST(Runtime, WithTimeoutGivesNulloptWhenTheLimitPassesFirst) {
  auto rt = make_runtime();
  auto r = rt->block_on([]() -> Task<std::pair<std::optional<int>, std::optional<int>>> {
    auto slow = co_await quillet::runtime::with_timeout(
        20ms, []() -> Task<int> {
          co_await quillet::runtime::sleep_for(5s);
          co_return 1;
        }());
    // A task that finishes at once has its value returned inside the optional.
    auto fast = co_await quillet::runtime::with_timeout(5s, []() -> Task<int> { co_return 2; }());
    co_return std::pair{slow, fast};
  }());
  EXPECT_EQ(r.first, std::nullopt);
  EXPECT_EQ(r.second, 2);
}

TEST(AsyncMutex, KeepsCriticalSectionsApartAcrossSuspension) {
  auto rt = make_runtime();
  quillet::runtime::AsyncMutex mutex(rt->executor());
  int inside = 0;  // guarded by `mutex`; a plain int so TSan sees any overlap
  int max_inside = 0;
  int total = 0;
  std::atomic<int> done{0};
  std::promise<void> all;
  constexpr int kTasks = 100;
  for (int i = 0; i < kTasks; ++i) {
    rt->spawn([](quillet::runtime::AsyncMutex& mutex, int& inside, int& max_inside, int& total,
                 std::atomic<int>& done, std::promise<void>& all) -> Task<void> {
      {
        auto guard = co_await mutex.lock();
        ++inside;
        // The lock is held across the sleep, so max_inside stays 1 only if no other task enters
        // while this one is suspended.
        max_inside = std::max(max_inside, inside);
        co_await quillet::runtime::sleep_for(100us);
        ++total;
        --inside;
      }
      if (++done == kTasks) all.set_value();
    }(mutex, inside, max_inside, total, done, all));
  }
  ASSERT_EQ(all.get_future().wait_for(20s), std::future_status::ready);
  // Taking the lock once more after all tasks finish shows that the last guard released it.
  auto guard = rt->block_on([](quillet::runtime::AsyncMutex& m) -> Task<bool> {
    auto g = co_await m.lock();
    co_return true;
  }(mutex));
  EXPECT_TRUE(guard);
  EXPECT_EQ(max_inside, 1);
  EXPECT_EQ(total, kTasks);
}

TEST(AsyncMutex, TryLockFailsWhileHeldAndSucceedsAfterRelease) {
  auto rt = make_runtime();
  quillet::runtime::AsyncMutex mutex(rt->executor());
  auto first = mutex.try_lock();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(mutex.try_lock().has_value());
  // release() frees the mutex before the guard is destroyed, so the next try_lock succeeds while
  // `first` is still alive.
  first->release();
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(WakeSignal, KeepsOnePermitAndCollapsesRepeatedNotifications) {
  auto rt = make_runtime();
  quillet::runtime::WakeSignal signal(rt->executor());
  // Three notifications with no waiter store only one permit, so the second try_take finds none.
  signal.notify();
  signal.notify();
  signal.notify();
  EXPECT_TRUE(signal.try_take());
  EXPECT_FALSE(signal.try_take());
  signal.notify();
  // The stored permit lets wait() return at once.
  EXPECT_TRUE(rt->block_on([](quillet::runtime::WakeSignal& s) -> Task<bool> {
    co_return co_await quillet::runtime::with_timeout(1s, s.wait());
  }(signal)));
}

TEST(WakeSignal, WakesATaskThatWaitsBeforeTheNotification) {
  auto rt = make_runtime();
  quillet::runtime::WakeSignal signal(rt->executor());
  // The notifier sleeps first, so the task is most likely already waiting when notify() runs.
  std::thread notifier([&] {
    std::this_thread::sleep_for(20ms);
    signal.notify();
  });
  bool woke = rt->block_on([](quillet::runtime::WakeSignal& s) -> Task<bool> {
    co_return co_await quillet::runtime::with_timeout(5s, s.wait());
  }(signal));
  notifier.join();
  EXPECT_TRUE(woke);
}

TEST(Watch, ReceiverSeesTheNewestValueAfterAChange) {
  auto rt = make_runtime();
  quillet::runtime::Watch<int> watch(rt->executor(), 1);
  auto receiver = watch.subscribe();
  // borrow_and_mark reads the current value and marks it as seen, so changed() waits for a later
  // set.
  EXPECT_EQ(receiver.borrow_and_mark(), 1);
  std::thread setter([&] {
    std::this_thread::sleep_for(10ms);
    watch.set(2);
    watch.set(3);
  });
  int seen = rt->block_on([](decltype(receiver)& r) -> Task<int> {
    // set(2) and set(3) may both land before the receiver wakes, so the loop accepts seeing 3 at
    // once or after 2.
    int v = co_await r.changed();
    while (v != 3) v = co_await r.changed();
    co_return v;
  }(receiver));
  setter.join();
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(watch.get(), 3);
  // No change since: changed() waits.
  bool changed_again = rt->block_on([](decltype(receiver)& r) -> Task<bool> {
    // The newest value is already seen, so changed() does not complete and the 20ms limit ends the
    // wait.
    auto v = co_await quillet::runtime::with_timeout(20ms, r.changed());
    co_return v.has_value();
  }(receiver));
  EXPECT_FALSE(changed_again);
}

TEST(Channel, CarriesValuesFromThreadsToTasksInOrder) {
  auto rt = make_runtime();
  // A capacity of 4 is below the 50 values sent, so try_send fails while the channel is full and
  // the producer yields and retries until the task drains it.
  quillet::runtime::Channel<int> channel(rt->executor(), 4);
  std::thread producer([&] {
    for (int i = 0; i < 50; ++i) {
      while (!channel.try_send(asio::error_code{}, i)) std::this_thread::yield();
    }
  });
  auto sum = rt->block_on([](quillet::runtime::Channel<int>& ch) -> Task<std::vector<int>> {
    std::vector<int> got;
    for (int i = 0; i < 50; ++i) got.push_back(co_await ch.async_receive(asio::use_awaitable));
    co_return got;
  }(channel));
  producer.join();
  ASSERT_EQ(sum.size(), 50u);
  // Values must arrive in the order they were sent.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(sum[i], i);
}

}  // namespace
