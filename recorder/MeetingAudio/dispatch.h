#pragma once
// A small task-queue layer: serial queues (each with one thread of its own), the
// main queue (served by whichever thread calls `run_main_queue`), a shared worker
// pool and repeating timers. Tasks posted to one serial queue run one at a time in
// the order they were posted; `sync` waits for the task to have run.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillet::meeting_audio {

using Task = std::function<void()>;

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  // A queue served by a thread of its own, started on first use.
  static std::shared_ptr<SerialQueue> create(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }
  void async(Task task);
  // Runs `task` on the queue and waits for it. Called from the queue itself, runs it inline.
  void sync(const Task& task);
  // Runs `task` on the queue once `delay` has passed.
  void async_after(std::chrono::steady_clock::duration delay, Task task);
  bool is_current() const;

  // Serves the queue on the calling thread until `quit` is called (the main queue).
  void run();
  void quit();

 private:
  friend std::shared_ptr<SerialQueue> main_queue_handle();
  SerialQueue(std::string label, bool own_thread);

  // Shared with the serving thread, which may outlive the queue object when the
  // last owner lets go from one of the queue's own tasks.
  struct State;
  std::string label_;
  bool own_thread_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// The queue of the program's main thread; `run_main_queue` serves it.
SerialQueue& main_queue();
std::shared_ptr<SerialQueue> main_queue_handle();
[[noreturn]] void run_main_queue();

// Runs `task` on the shared pool of worker threads (tasks may run side by side).
void run_on_worker_pool(Task task);

// A repeating timer: `handler` runs on `queue` first after `first` and then every
// `interval`, until `cancel`. Firings never overlap: a tick that comes while the
// previous firing is still queued or running is skipped. After `cancel` no firing
// starts, and one running on another thread has ended when `cancel` returns.
class Timer {
 public:
  using Duration = std::chrono::steady_clock::duration;
  Timer(std::shared_ptr<SerialQueue> queue, Duration first, Duration interval, Task handler);
  // A timer that runs its handler on the worker pool.
  Timer(Duration first, Duration interval, Task handler);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  void cancel();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Waits until a number of entered jobs have left, then runs the notification.
class DispatchGroup {
 public:
  void enter();
  void leave();
  // `done` is posted to `queue` once the count is zero (at once when it already is).
  void notify(SerialQueue& queue, Task done);

 private:
  std::mutex mutex_;
  int count_ = 0;
  SerialQueue* queue_ = nullptr;
  Task done_;
};

}  // namespace quillet::meeting_audio
