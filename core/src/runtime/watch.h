#pragma once
// A watched value: one side sets it, any number of receivers read the latest
// value and wait for the next change. Receivers see the newest value only;
// intermediate values may be skipped.
#include "runtime/wake_signal.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quillet::runtime {

template <typename T>
class Watch {
  struct State {
    State(asio::any_io_executor e, T v) : ex(std::move(e)), value(std::move(v)) {}
    asio::any_io_executor ex;
    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    std::vector<std::weak_ptr<WakeSignal>> receivers;
  };

 public:
  class Receiver {
   public:
    // The current value; marks it as seen.
    T borrow_and_mark() {
      std::lock_guard lock(state_->mutex);
      seen_ = state_->version;
      return state_->value;
    }
    // Waits until the value changes after the last one this receiver saw,
    // then returns the newest value.
    asio::awaitable<T> changed() {
      for (;;) {
        {
          std::lock_guard lock(state_->mutex);
          if (state_->version != seen_) {
            seen_ = state_->version;
            co_return state_->value;
          }
        }
        co_await signal_->wait();
      }
    }

   private:
    friend class Watch;
    Receiver(std::shared_ptr<State> s, std::uint64_t seen, std::shared_ptr<WakeSignal> sig)
        : state_(std::move(s)), seen_(seen), signal_(std::move(sig)) {}
    std::shared_ptr<State> state_;
    std::uint64_t seen_;
    std::shared_ptr<WakeSignal> signal_;
  };

  Watch(asio::any_io_executor ex, T initial)
      : state_(std::make_shared<State>(std::move(ex), std::move(initial))) {}

  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  void set(T value) {
    std::vector<std::shared_ptr<WakeSignal>> wake;
    {
      std::lock_guard lock(state_->mutex);
      state_->value = std::move(value);
      ++state_->version;
      auto& rs = state_->receivers;
      for (auto it = rs.begin(); it != rs.end();) {
        if (auto s = it->lock()) {
          wake.push_back(std::move(s));
          ++it;
        } else {
          it = rs.erase(it);
        }
      }
    }
    for (auto& s : wake) s->notify();
  }

  // A receiver that has seen the current value.
  Receiver subscribe() {
    auto sig = std::make_shared<WakeSignal>(state_->ex);
    std::lock_guard lock(state_->mutex);
    state_->receivers.push_back(sig);
    return Receiver(state_, state_->version, sig);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quillet::runtime
