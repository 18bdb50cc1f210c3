/*
 * Tests SerialQueue, Timer and DispatchGroup. The queue is checked for strict posting order, no
 * overlap, inline sync from its own thread, deadline ordering of delayed tasks, and its last
 * reference being released inside one of its tasks. Timer must fire on its queue and stop at
 * cancel, even from its own handler. DispatchGroup must notify once every enter has a matching
 * leave, or at once when empty. An empty sync task acts as a barrier before results are read.
 */
#include "MeetingAudio/dispatch.h"

#include <atomic>
#include <future>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::meeting_audio {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueueTest, RunsTasksOneAtATimeInPostingOrder) {
  auto queue = SerialQueue::create("test");
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 1000; ++i) {
    queue->async([&, i] {
      // A second task entering while one runs would see running above zero.
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  // The empty sync returns only after every task posted before it has run, so `order` can be read
  // without a lock.
  queue->sync([] {});
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueueTest, PostsFromManyThreadsKeepEachThreadsOrder) {
  auto queue = SerialQueue::create("test");
  std::vector<std::pair<int, int>> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) queue->async([&, t, i] { seen.emplace_back(t, i); });
    });
  }
  for (auto& thread : threads) thread.join();
  queue->sync([] {});
  std::vector<int> next(4, 0);
  // Tasks from different threads may interleave, but each thread's indices must come in order 0,
  // 1, 2 and so on.
  for (auto [t, i] : seen) EXPECT_EQ(i, next[static_cast<size_t>(t)]++);
  EXPECT_EQ(seen.size(), 800u);
}

TEST(SerialQueueTest, SyncFromTheQueueItselfRunsInline) {
  auto queue = SerialQueue::create("test");
  bool inner = false;
  queue->sync([&] {
    EXPECT_TRUE(queue->is_current());
    // A blocking sync here would wait on the task that is running it, so it has to run inline.
    queue->sync([&] { inner = true; });
  });
  EXPECT_TRUE(inner);
  EXPECT_FALSE(queue->is_current());
}

TEST(SerialQueueTest, DelayedTasksRunByDeadlineAfterEarlierPlainTasks) {
  auto queue = SerialQueue::create("test");
  std::vector<std::string> order;
  std::promise<void> done;
  // The queue is held until everything is posted, so a slow machine cannot let
  // "early" fall due before "now" is queued.
  std::promise<void> gate;
  // The blocking task holds the queue until everything below is posted.
  queue->async([opened = gate.get_future().share()] { opened.wait(); });
  queue->async_after(60ms, [&] {
    order.push_back("late");
    done.set_value();
  });
  queue->async_after(20ms, [&] { order.push_back("early"); });
  queue->async([&] { order.push_back("now"); });
  gate.set_value();
  done.get_future().wait();
  // The plain task runs first once the gate opens, then the delayed ones by deadline: 20 ms before
  // 60 ms.
  EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "late"}));
}

TEST(SerialQueueTest, ReleasingTheLastOwnerFromItsOwnTaskIsSafe) {
  std::promise<void> done;
  {
    auto queue = SerialQueue::create("test");
    queue->async([queue, &done]() mutable {
      // When the outer `queue` leaves its scope, this copy may be the last reference, and
      // releasing it from inside its own task must not hang or crash.
      queue.reset();  // still held by the caller's copy until it lets go below
      done.set_value();
    });
  }
  done.get_future().wait();
}

TEST(TimerTest, FiresRepeatedlyOnItsQueueAndNeverAfterCancel) {
  auto queue = SerialQueue::create("timer");
  std::atomic<int> fired{0};
  std::atomic<bool> on_queue{true};
  // No initial delay, then a 10 ms interval, with the handler run on `queue`.
  Timer timer(queue, 0ms, 10ms, [&] {
    if (!queue->is_current()) on_queue = false;
    ++fired;
  });
  while (fired < 3) std::this_thread::sleep_for(1ms);
  timer.cancel();
  // Drains any firing already posted before the count is taken.
  queue->sync([] {});
  int after_cancel = fired;
  // Four intervals' worth of time passes, and no firing may follow.
  std::this_thread::sleep_for(40ms);
  queue->sync([] {});
  EXPECT_EQ(fired, after_cancel);
  EXPECT_TRUE(on_queue);
}

TEST(TimerTest, CancelFromItsOwnHandlerStopsIt) {
  std::atomic<int> fired{0};
  std::atomic<Timer*> self{nullptr};
  std::promise<void> first;
  auto timer = std::make_unique<Timer>(20ms, 5ms, [&] {
    if (fired++ == 0) {
      while (!self.load()) std::this_thread::yield();
      self.load()->cancel();
      first.set_value();
    }
  });
  self = timer.get();
  first.get_future().wait();
  // Six 5 ms intervals pass with no second firing.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(fired, 1);
  timer.reset();
}

TEST(DispatchGroupTest, NotifiesOnceEveryJobHasLeft) {
  auto queue = SerialQueue::create("group");
  DispatchGroup group;
  std::promise<void> notified;
  std::atomic<int> left{0};
  // All three enters come before notify, so it cannot fire early.
  for (int i = 0; i < 3; ++i) group.enter();
  group.notify(*queue, [&] {
    EXPECT_EQ(left, 3);
    notified.set_value();
  });
  for (int i = 0; i < 3; ++i) {
    std::thread([&] {
      ++left;
      group.leave();
    }).detach();
  }
  // A two-second bound turns a missed notification into a failure instead of a hang.
  EXPECT_EQ(notified.get_future().wait_for(2s), std::future_status::ready);
}

TEST(DispatchGroupTest, EmptyGroupNotifiesAtOnce) {
  auto queue = SerialQueue::create("group");
  DispatchGroup group;
  std::promise<void> notified;
  group.notify(*queue, [&] { notified.set_value(); });
  EXPECT_EQ(notified.get_future().wait_for(2s), std::future_status::ready);
}

}  // namespace
}  // namespace quillet::meeting_audio
