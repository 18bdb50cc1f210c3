#pragma once
// The GTK main loop owns the main thread: every window, menu and web view is
// touched there. Other threads post work to it.
#include <functional>
#include <future>

namespace quillet::shell::main_thread {

// Records the calling thread as the main thread; called once by the program
// (or a window test) before the loop runs.
void adopt();
bool is_current();
// Aborts with a message unless called on the main thread.
void assert_current(const char* where);

// Runs `work` on the main thread: at once when called there, else queued to
// the main loop. Safe from any thread.
void post(std::function<void()> work);
// Queues `work` to the main loop even when called there, so that work
// queued from any thread runs in the order it was queued.
void queue(std::function<void()> work);

// Runs `work` on the main thread and waits for its answer; at once when
// called there. The caller must hold no lock that the main thread may wait for.
template <typename F>
auto ask(F work) -> decltype(work()) {
  if (is_current()) return work();
  std::promise<decltype(work())> answer;
  auto future = answer.get_future();
  post([&] { answer.set_value(work()); });
  return future.get();
}

}  // namespace quillet::shell::main_thread
