/*
 * Answers two recorder questions for pages: the languages answer goes through one program-wide
 * cache, and the permissions answer is asked fresh on each call. The cache makes callers queue on
 * an async lock and reuses an answer younger than five minutes. Both questions send a one-key
 * command object to the recorder and reshape the reply for pages. A failed reply is passed back
 * unchanged.
 */
#include "recording/setup.h"

#include "commands/events.h"
#include "recording/answers.h"
#include "recording/question.h"

#include <asio/this_coro.hpp>

namespace quillet::recording_setup {

asio::awaitable<Answer> LanguagesCache::get(bool force, Ask ask, std::function<void(const json::Value&)> changed) {
  // Read before queuing on the lock. A caller that waited behind another caller's refresh then
  // sees an entry newer than its own request and reuses it instead of asking again.
  const auto asked_at = Clock::now();
  auto guard = co_await lock_.lock();
  if (entry_) {
    const bool fresh = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - entry_->at) < kFresh;
    if ((!force && fresh) || entry_->at >= asked_at) co_return entry_->answer;
  }
  auto answer = co_await ask();
  if (!answer) co_return answer;
  entry_ = Entry{Clock::now(), *answer};
  guard.release();
  // Only a forced question tells listeners. A refresh caused by a stale entry does not.
  if (force) changed(*answer);
  co_return answer;
}

namespace {

asio::awaitable<Answer> ask_languages() {
  json::Value command = json::Value::object();
  command["cmd"] = "languages";
  auto answer = co_await recorder::ask_recorder(std::move(command), "languages");
  if (!answer) co_return answer;
  co_return recorder::languages_for_pages(*answer);
}

}  // namespace

asio::awaitable<Answer> meeting_languages(bool force) {
  // The cache lives as long as the program; its lock runs on the executor of
  // the first caller, the runtime's workers.
  static LanguagesCache cache(co_await asio::this_coro::executor);
  co_return co_await cache.get(
      force, ask_languages,
      [](const json::Value& answer) { events::emit_all(events::kMeetingLanguagesChanged, answer); });
}

asio::awaitable<Answer> meeting_permissions(bool request) {
  json::Value command = json::Value::object();
  command["cmd"] = request ? "request" : "permissions";
  auto answer = co_await recorder::ask_recorder(std::move(command), "permissions");
  if (!answer) co_return answer;
  co_return recorder::permissions_for_pages(*answer);
}

}  // namespace quillet::recording_setup
