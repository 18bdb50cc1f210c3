#pragma once
// A mutex for tasks: lock() suspends the task (never the thread) until the
// mutex is free, in the order the tasks asked; try_lock() never waits. The
// guard may be held across co_await, unlike a plain mutex.
#include <asio/any_io_executor.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>
#include <utility>

namespace quillet::runtime {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (mutex_) std::exchange(mutex_, nullptr)->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    AsyncMutex* mutex_;
  };

  explicit AsyncMutex(asio::any_io_executor ex) : slot_(std::move(ex), 1) {}

  // The slot holds one token while the mutex is held; senders wait for room.
  asio::awaitable<Guard> lock() {
    co_await slot_.async_send(asio::error_code{}, true, asio::use_awaitable);
    co_return Guard(this);
  }
  std::optional<Guard> try_lock() {
    if (slot_.try_send(asio::error_code{}, true)) return Guard(this);
    return std::nullopt;
  }

 private:
  void unlock() {
    slot_.try_receive([](asio::error_code, bool) {});
  }
  // (The bool only sidesteps an ambiguity of this Asio version with a
  // signature that carries no value.)
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> slot_;
};

}  // namespace quillet::runtime
