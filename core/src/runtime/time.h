#pragma once
// Timers for tasks: sleeping and bounding a task by a time limit.
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <variant>

namespace quillet::runtime {

inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Runs `task` for at most `limit`; nullopt when the limit passed first (the
// task is then cancelled).
template <typename T>
asio::awaitable<std::optional<T>> with_timeout(std::chrono::steady_clock::duration limit,
                                               asio::awaitable<T> task) {
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await (std::move(task) || sleep_for(limit));
  if (r.index() == 0) co_return std::optional<T>(std::move(std::get<0>(r)));
  co_return std::nullopt;
}

// The same for a task without a value: true when it finished in time.
inline asio::awaitable<bool> with_timeout(std::chrono::steady_clock::duration limit,
                                          asio::awaitable<void> task) {
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await (std::move(task) || sleep_for(limit));
  co_return r.index() == 0;
}

}  // namespace quillet::runtime
