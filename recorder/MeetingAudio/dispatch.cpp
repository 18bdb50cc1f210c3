/*
 * Implements the serial queues, the main queue, the worker pool, timers and groups. A serial queue
 * keeps its ready and delayed tasks in a `State` that it shares with the thread serving it, so
 * that thread can wind down after the queue object is gone. `serve` moves due delayed tasks onto
 * the ready list, runs one task at a time with the mutex released, and sleeps on the condition
 * variable until a post or the next deadline wakes it. A timer waits on a thread of its own and
 * posts each firing to a queue or to the worker pool. A group posts its notification once its
 * count reaches zero.
 */
#include "MeetingAudio/dispatch.h"

#include <algorithm>
#include <cstdlib>

namespace quillet::meeting_audio {

using Clock = std::chrono::steady_clock;

struct SerialQueue::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> tasks;
  struct Delayed {
    Clock::time_point due;
    // Breaks ties between equal deadlines, so delayed tasks due at the same time run in the order
    // they were posted.
    uint64_t order;
    Task task;
  };
  std::vector<Delayed> delayed;
  uint64_t next_order = 0;
  bool quitting = false;
  bool started = false;
  std::thread::id serving;

  // Records the serving thread so that `is_current`, and through it `sync`, can tell when they are
  // called from one of this queue's own tasks. The loop exits only when `quitting` is set and no
  // ready task remains; delayed tasks not yet due are left unrun.
  static void serve(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    state->serving = std::this_thread::get_id();
    for (;;) {
      // Delayed tasks that are due join the queue in deadline order.
      auto now = Clock::now();
      std::sort(state->delayed.begin(), state->delayed.end(), [](const Delayed& a, const Delayed& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
      });
      while (!state->delayed.empty() && state->delayed.front().due <= now) {
        state->tasks.push_back(std::move(state->delayed.front().task));
        state->delayed.erase(state->delayed.begin());
      }
      if (!state->tasks.empty()) {
        Task task = std::move(state->tasks.front());
        state->tasks.pop_front();
        // The task runs without the lock, so it can post to this same queue (which takes the
        // mutex) without deadlocking.
        lock.unlock();
        task();
        task = nullptr;  // captured state is released off the lock
        lock.lock();
        continue;
      }
      if (state->quitting) break;
      if (state->delayed.empty()) {
        state->wake.wait(lock);
      } else {
        // A copy: the wait releases the lock, and a task posted meanwhile may
        // grow `delayed` and move its elements.
        const auto due = state->delayed.front().due;
        state->wake.wait_until(lock, due);
      }
    }
    state->serving = std::thread::id();
  }
};

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label) {
  // The thread is not started here; the first `async` starts it.
  return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label), true));
}

SerialQueue::SerialQueue(std::string label, bool own_thread)
    : label_(std::move(label)), own_thread_(own_thread), state_(std::make_shared<State>()) {}

// With `quitting` set, the thread runs the remaining ready tasks and then exits, and `join` waits
// for that. A thread cannot join itself, hence the detach when the last owner lets go from inside
// a task.
SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->quitting = true;
  }
  state_->wake.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // the serving thread holds the state and winds down by itself
    } else {
      thread_.join();
    }
  }
}

void SerialQueue::async(Task task) {
  // The task may run, and the queue's last owner let go, before the wake-up below:
  // keep the shared state alive until this call is done with it.
  std::shared_ptr<State> state = state_;
  {
    std::lock_guard lock(state->mutex);
    state->tasks.push_back(std::move(task));
    // Only queues with a thread of their own start one; the main queue stays unserved until some
    // thread calls `run`.
    if (own_thread_ && !state->started) {
      state->started = true;
      thread_ = std::thread([state] { State::serve(state); });
    }
  }
  state->wake.notify_all();
}

void SerialQueue::async_after(Clock::duration delay, Task task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->delayed.push_back({Clock::now() + delay, state_->next_order++, std::move(task)});
  }
  async([] {});  // makes sure a thread serves the queue and sees the new deadline
}

// Inline on the queue's own thread, since waiting there would wait for a task that only this
// thread could run. Otherwise the posted lambda captures the local flag and condition variable by
// reference, which stays valid because this call does not return until `done` is set.
void SerialQueue::sync(const Task& task) {
  if (is_current()) {
    task();
    return;
  }
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;
  async([&] {
    task();
    std::lock_guard lock(done_mutex);
    done = true;
    done_cv.notify_all();
  });
  std::unique_lock lock(done_mutex);
  done_cv.wait(lock, [&] { return done; });
}

bool SerialQueue::is_current() const {
  std::lock_guard lock(state_->mutex);
  return state_->serving == std::this_thread::get_id();
}

void SerialQueue::run() { State::serve(state_); }

void SerialQueue::quit() {
  std::shared_ptr<State> state = state_;
  {
    std::lock_guard lock(state->mutex);
    state->quitting = true;
  }
  state->wake.notify_all();
}

std::shared_ptr<SerialQueue> main_queue_handle() {
  // Has no thread of its own; `run_main_queue` serves it. The static handle keeps it alive until
  // the process ends.
  static std::shared_ptr<SerialQueue> queue(new SerialQueue("main", false));
  return queue;
}

SerialQueue& main_queue() {
  static SerialQueue& queue = *main_queue_handle();
  return queue;
}

void run_main_queue() {
  main_queue().run();
  // Once `run` returns, the process ends at once, without running static destructors or exit
  // handlers.
  std::_Exit(0);
}

namespace {

class WorkerPool {
 public:
  static WorkerPool& shared() {
    static WorkerPool* pool = new WorkerPool(4);  // lives until the process ends
    return *pool;
  }

  void post(Task task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  // Every thread takes tasks from the one deque, so tasks may run side by side and finish in any
  // order.
  explicit WorkerPool(int threads) {
    for (int i = 0; i < threads; ++i) {
      std::thread([this] { serve(); }).detach();
    }
  }

  // Waits while the deque is empty; there is no way to stop these threads.
  void serve() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
};

}  // namespace

void run_on_worker_pool(Task task) { WorkerPool::shared().post(std::move(task)); }

struct Timer::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  bool cancelled = false;
  bool in_flight = false;  // a firing is queued or running; ticks meanwhile are skipped
  bool running = false;    // the handler is running on `runner`
  std::thread::id runner;
  std::condition_variable finished;
  Task handler;
};

Timer::Timer(std::shared_ptr<SerialQueue> queue, Duration first, Duration interval, Task handler)
    : shared_(std::make_shared<Shared>()) {
  shared_->handler = std::move(handler);
  auto shared = shared_;
  // Deadlines are counted from the start of this thread. The predicated wait returns true only
  // once `cancelled` is set, which ends the thread.
  thread_ = std::thread([shared, queue, first, interval] {
    auto due = Clock::now() + first;
    std::unique_lock lock(shared->mutex);
    for (;;) {
      if (shared->wake.wait_until(lock, due, [&] { return shared->cancelled; })) {
        return;
      }
      // `in_flight` is cleared only after the handler has run, so a tick that comes in the
      // meantime posts nothing.
      if (!shared->in_flight) {
        shared->in_flight = true;
        auto fire = [shared] {
          Task handler;
          {
            std::lock_guard guard(shared->mutex);
            // A firing that was posted before `cancel` returns here without running the handler.
            if (shared->cancelled) return;
            // The handler runs from this copy, so `cancel` may clear `shared->handler` while it
            // runs.
            handler = shared->handler;
            shared->running = true;
            shared->runner = std::this_thread::get_id();
          }
          handler();
          std::lock_guard guard(shared->mutex);
          shared->in_flight = false;
          shared->running = false;
          shared->finished.notify_all();
        };
        if (queue) {
          queue->async(fire);
        } else {
          run_on_worker_pool(fire);
        }
      }
      due += interval;
      // For example, with a 1 s interval, if `due` was 10 s and the wait returned at 13.5 s, then
      // `due` becomes 11 s, which is past, and so it is reset to 14.5 s instead of firing at 11,
      // 12 and 13 s.
      if (due < Clock::now()) due = Clock::now() + interval;  // skip missed firings
    }
  });
}

Timer::Timer(Duration first, Duration interval, Task handler)
    : Timer(nullptr, first, interval, std::move(handler)) {}

Timer::~Timer() {
  // `cancel` wakes the waiting thread, which returns, and it waits for any firing that is running
  // on another thread.
  cancel();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void Timer::cancel() {
  std::unique_lock lock(shared_->mutex);
  shared_->cancelled = true;
  shared_->wake.notify_all();
  // A firing under way elsewhere ends before cancel returns; from the handler itself it cannot wait.
  if (shared_->running && shared_->runner != std::this_thread::get_id()) {
    shared_->finished.wait(lock, [&] { return !shared_->running; });
  }
  // When `cancel` is called from inside the handler, the handler is still running, so it is kept
  // rather than destroyed under itself.
  if (!shared_->running) shared_->handler = nullptr;
}

void DispatchGroup::enter() {
  std::lock_guard lock(mutex_);
  ++count_;
}

// The notification is taken under the lock and posted after it is released. Because `done_` is
// cleared, it is posted once: with two `enter` calls, a `notify` and then two `leave` calls, only
// the second `leave` posts it.
void DispatchGroup::leave() {
  Task done;
  SerialQueue* queue = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (--count_ == 0 && done_) {
      done = std::move(done_);
      done_ = nullptr;
      queue = queue_;
    }
  }
  if (done) queue->async(std::move(done));
}

// While the count is above zero, a later `notify` replaces the notification and queue that were
// stored before.
void DispatchGroup::notify(SerialQueue& queue, Task done) {
  {
    std::lock_guard lock(mutex_);
    if (count_ > 0) {
      queue_ = &queue;
      done_ = std::move(done);
      return;
    }
  }
  queue.async(std::move(done));
}

}  // namespace quillet::meeting_audio
