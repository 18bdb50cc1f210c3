#pragma once
// The async runtime of the main program: a pool of worker threads that run
// tasks (C++20 coroutines on Asio), and a separate pool for blocking work
// (keychain, file reads, long SQLite calls) so that it never stalls the tasks.
#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <tl/expected.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace quillet::runtime {

template <typename T>
using Task = asio::awaitable<T>;

// The long-lived tasks that run on a thread of their own (see `own_thread`):
// the call watch (its recorder reports every 2 s) and the server's event
// stream (a 2 s read tick).
enum class OwnThread { CallWatch, EventStream };

struct Options {
  int workers = 4;
  int blocking_threads = 8;
};

class Runtime {
 public:
  // Starts the worker and blocking threads. Fails when a thread cannot start.
  static tl::expected<std::unique_ptr<Runtime>, std::string> create(Options options = {});
  // Stops both pools and joins their threads; tasks still waiting are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return context_.get_executor(); }
  asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }
  // A thread of its own for each long-lived task that wakes every few
  // seconds while the program is otherwise idle: on the worker pool each
  // wake-up is handed from thread to thread and wakes several of them; on
  // its own thread it wakes that one alone.
  asio::any_io_executor own_thread(OwnThread which) { return own_thread_pool(which).get_executor(); }
  int worker_count() const { return static_cast<int>(workers_.size()); }
  // True on one of this runtime's worker threads.
  bool on_worker() const;

  // Runs a task to its end on the workers without waiting for it. An exception
  // that escapes the task is logged, never rethrown.
  template <typename T>
  void spawn(Task<T> task) {
    asio::co_spawn(context_, std::move(task), [](std::exception_ptr e, auto&&...) { log_escaped(e); });
  }

  // The same on one of the own threads.
  template <typename T>
  void spawn_on(OwnThread which, Task<T> task) {
    asio::co_spawn(own_thread_pool(which), std::move(task), [](std::exception_ptr e, auto&&...) { log_escaped(e); });
  }

  // Runs a task on the workers and waits for its result. For entry points and
  // tests; calling it from a worker thread would deadlock and is refused.
  template <typename T>
  T block_on(Task<T> task) {
    check_not_on_worker();
    return asio::co_spawn(context_, std::move(task), asio::use_future).get();
  }

  void stop();

 private:
  Runtime(Options options);
  static void log_escaped(std::exception_ptr e);
  void check_not_on_worker() const;

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool& own_thread_pool(OwnThread which) { return which == OwnThread::CallWatch ? call_watch_ : event_stream_; }

  asio::thread_pool blocking_;
  asio::thread_pool call_watch_{1};
  asio::thread_pool event_stream_{1};
  std::vector<std::thread> workers_;
};

// Runs `fn` on the blocking pool and resumes the calling task with its result
// on the task's own executor.
template <typename F>
auto spawn_blocking(asio::any_io_executor blocking, F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  co_return co_await asio::co_spawn(
      blocking, [fn = std::move(fn)]() mutable -> Task<R> { co_return fn(); }, asio::use_awaitable);
}

}  // namespace quillet::runtime
