#pragma once
// A wake-up signal with one permit: notify() wakes one waiting task, or, when
// none waits, leaves a permit that the next wait() takes at once. Repeated
// notifications while the permit is unused collapse into one.
#include <asio/any_io_executor.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

namespace quillet::runtime {

class WakeSignal {
 public:
  explicit WakeSignal(asio::any_io_executor ex) : permit_(std::move(ex), 1) {}

  void notify() { permit_.try_send(asio::error_code{}, true); }
  asio::awaitable<void> wait() { co_await permit_.async_receive(asio::use_awaitable); }
  // Takes the permit when one is there, without waiting.
  bool try_take() {
    return permit_.try_receive([](asio::error_code, bool) {});
  }

 private:
  // (The bool only sidesteps an ambiguity of this Asio version with a
  // signature that carries no value.)
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> permit_;
};

}  // namespace quillet::runtime
