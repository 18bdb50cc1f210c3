#pragma once
// Channels between tasks (and from plain threads): a bounded queue of values
// that any thread may send to and tasks await.
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/error.hpp>

namespace quillet::runtime {

// Send with async_send (waits while full) or try_send; receive with
// async_receive. close() ends the channel for both sides.
template <typename T>
using Channel = asio::experimental::concurrent_channel<void(asio::error_code, T)>;

}  // namespace quillet::runtime
