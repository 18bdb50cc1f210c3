/*
 * Keeps one event-stream connection open at a time and reads it with a periodic tick, so idleness
 * and sign-out are noticed. Each decoded notice goes to the host, followed by a wake of the sync
 * loop. The outer loop in stream picks the pause before reconnecting from how connect_once ended.
 * Sequence outlives each connection, so a later hello can show that notices were missed in
 * between.
 */
#include "events/stream.h"

#include "base/log.h"
#include "runtime/coroutine_warnings.h"
#include "runtime/time.h"

#include <asio/experimental/awaitable_operators.hpp>

#include <algorithm>

namespace quillet::events {
namespace {

using api::ApiError;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kTarget = "quillet_core::events";

// What a connection ended with: cleanly, or with an error.
struct Ended {
  std::optional<ApiError> error;
  // Set once any notice decodes during the connection; a clean end resets the failure count only
  // then.
  bool noticed = false;
};

struct Sequence {
  std::optional<int64_t> last;
};

void handle(const ServerEvent& event, Sequence& seq, StreamHost& host) {
  if (auto* hello = std::get_if<api::models::Hello>(&event)) {
    // A hello carrying a higher seq than the last one seen means notices were missed, so every
    // summary waiter is woken. The first hello only records its number.
    if (seq.last && *seq.last < hello->seq) host.note_changed(std::nullopt);
    seq.last = hello->seq;
  } else if (auto* change = std::get_if<api::models::NoteChange>(&event)) {
    // The highest seq seen is kept, so a change arriving out of order cannot move it back.
    seq.last = seq.last ? std::max(*seq.last, change->seq) : change->seq;
    host.note_changed(change->note_id);
  } else {
    host.note_changed(std::nullopt);
  }
  host.wake_sync();
}

api::Task<Ended> connect_once(const api::ApiClient& client, StreamHost& host, const StreamTimings& t, Sequence& seq) {
  Ended ended;
  auto token = client.token();
  auto workspace = client.workspace();
  auto sent = co_await client.request("GET", "/api/events")
                  .header("Accept", "text/event-stream")
                  .timeout(t.request_timeout)
                  .send();
  if (!sent) co_return Ended{sent.error(), false};
  auto checked = co_await api::check_response(std::move(*sent));
  if (!checked) co_return Ended{checked.error(), false};
  http::Response& response = *checked;

  Parser parser(t.line_limit);
  auto idle = std::chrono::milliseconds::zero();
  for (;;) {
    // Checked before each read. Signing out, a new token or another workspace ends this connection
    // as a clean end, and the outer loop then reconnects with what is current.
    if (!host.signed_in() || client.token() != token || client.workspace() != workspace) co_return ended;
    // Whichever finishes first wins, and index 1 means the tick elapsed with no chunk. With 2 s
    // ticks and a 60 s limit, the 30th empty tick in a row ends the connection.
    auto next = co_await (response.read_chunk() || runtime::sleep_for(t.read_tick));
    if (next.index() == 1) {
      idle += t.read_tick;
      if (idle >= t.idle_limit) {
        ended.error = ApiError::transport("event stream idle");
        co_return ended;
      }
      continue;
    }
    auto& piece = std::get<0>(next);
    if (!piece) {
      ended.error = ApiError::from_http_error(piece.error());
      co_return ended;
    }
    // An empty chunk means the body ended without error; it is returned as a clean end.
    if (!*piece) co_return ended;  // the body ended
    idle = std::chrono::milliseconds::zero();
    auto messages = parser.push(**piece);
    if (!messages) {
      ended.error = ApiError::transport(messages.error());
      co_return ended;
    }
    for (const auto& message : *messages) {
      auto event = decode(message);
      if (!event) continue;
      handle(*event, seq, host);
      ended.noticed = true;
    }
  }
}

}  // namespace

api::Task<void> stream(api::ApiClient client, StreamHost& host, StreamTimings timings) {
  std::uint32_t attempts = 0;
  Sequence seq;
  for (;;) {
    if (!host.signed_in() || !client.has_token()) {
      co_await runtime::sleep_for(timings.signed_out_poll);
      continue;
    }
    Ended ended = co_await connect_once(client, host, timings, seq);
    std::chrono::milliseconds wait;
    if (!ended.error) {
      // A clean end that carried no notice keeps the count, so a server that keeps closing at once
      // still meets a growing backoff at the next failure.
      if (ended.noticed) attempts = 0;
      wait = timings.after_clean_end;
    } else if (ended.error->kind == ApiError::Kind::Unauthorized) {
      wait = timings.after_unauthorized;
    } else {
      // The count saturates rather than wrapping, and backoff caps the wait at 60 s anyway.
      if (attempts < UINT32_MAX) ++attempts;
      QLOG_DEBUG(kTarget, "event stream: {}", ended.error->display());
      wait = backoff(attempts);
    }
    co_await runtime::sleep_for(wait);
  }
}

}  // namespace quillet::events
