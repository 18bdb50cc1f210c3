#pragma once
// What recordings need ready before they start. Here: the recorder's answer
// about the languages it can recognise, kept for five minutes, and the page
// commands that ask the recorder single questions.
#include "commands/error.h"
#include "json/value.h"
#include "runtime/async_mutex.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <functional>
#include <optional>

namespace quillet::recording_setup {

using Answer = tl::expected<json::Value, error::IpcError>;

// The languages answer with the moment it arrived. Callers queue on the lock,
// so at most one question is in flight; a failed question keeps the old entry.
class LanguagesCache {
 public:
  using Ask = std::function<asio::awaitable<Answer>()>;
  using Clock = std::chrono::steady_clock;
  static constexpr auto kFresh = std::chrono::seconds(300);

  explicit LanguagesCache(asio::any_io_executor executor) : lock_(std::move(executor)) {}

  // The kept answer when it is fresh and `force` is not set, or when another
  // call refreshed it while this one waited; else a new answer from `ask`.
  // `changed` hears a forced new answer.
  asio::awaitable<Answer> get(bool force, Ask ask, std::function<void(const json::Value&)> changed);

 private:
  struct Entry {
    Clock::time_point at;
    json::Value answer;
  };
  runtime::AsyncMutex lock_;
  std::optional<Entry> entry_;
};

// The page command "meeting_languages": the program's one cache, the
// recorder's "languages" answer, and "meeting-languages-changed" to all
// windows after a forced question.
asio::awaitable<Answer> meeting_languages(bool force);
// The page command "meeting_permissions": {"cmd":"request"} or
// {"cmd":"permissions"}, answered by a "permissions" line; nothing is kept.
asio::awaitable<Answer> meeting_permissions(bool request);

}  // namespace quillet::recording_setup
