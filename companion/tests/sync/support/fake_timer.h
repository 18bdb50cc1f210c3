#pragma once
// A loop clock for tests: records every delay the loop asks for and returns
// at once, until it has seen `limit` delays; then it holds the loop until the
// test releases it.
#include "sync/loop.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <mutex>
#include <vector>

namespace quillet::test {

class FakeLoopTimer final : public library::LoopTimer {
 public:
  explicit FakeLoopTimer(std::size_t limit) : limit_(limit) {}
  api::Task<void> wait(runtime::WakeSignal& wake, std::chrono::seconds delay) override {
    bool hold;
    {
      std::lock_guard lock(mutex_);
      delays_.push_back(delay);
      woken_.push_back(wake.try_take());
      hold = delays_.size() >= limit_;
    }
    while (hold) {
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
      co_await pause.async_wait(asio::use_awaitable);
      std::lock_guard lock(mutex_);
      hold = delays_.size() >= limit_;
    }
  }
  std::vector<std::chrono::seconds> delays() {
    std::lock_guard lock(mutex_);
    return delays_;
  }
  // Whether a wake permit was waiting when each delay began.
  std::vector<bool> woken() {
    std::lock_guard lock(mutex_);
    return woken_;
  }
  // Lets the loop run `more` further waits.
  void release(std::size_t more) {
    std::lock_guard lock(mutex_);
    limit_ = delays_.size() + more;
  }

 private:
  std::mutex mutex_;
  std::size_t limit_;
  std::vector<std::chrono::seconds> delays_;
  std::vector<bool> woken_;
};

}  // namespace quillet::test
