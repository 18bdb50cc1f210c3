/*
 * Drives the background sync. load_library waits for the session restore, then repeats run_pass.
 * run_pass opens the owner's personal library and current workspace library, then runs sync_pass
 * on every open library of that owner. sync_pass runs one cycle under the shared sync lock with a
 * Host that collects changed and removed notes, turns them into page events, writes the outcome
 * into the store and may refresh the topics catalogue. next_delay picks the pause before the next
 * pass from that pass's result and a running failure count.
 */
#include "sync/loop.h"

#include "api/models/outbox.h"
#include "app/session.h"
#include "app/state.h"
#include "base/log.h"
#include "sync/libraries.h"
#include "runtime/coroutine_warnings.h"
#include "runtime/time.h"
#include "app/shell_hooks.h"
#include "sync/cycle.h"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace quillet::library {
namespace {

constexpr std::string_view kTarget = "quillet_companion_lib::library";
// When more than this many notes changed in one cycle, the pages get a single resync instead. For
// example, 150 updated plus 60 removed is 210, so one resync goes out.
constexpr std::size_t kMaxNoteEvents = 200;

std::string workspace_name(const std::optional<std::string>& workspace) {
  return workspace ? *workspace : std::string("personal");
}

// What the pages' status line says after a failed cycle: "retrying" while the
// server cannot be reached, else what kind of answer stopped the cycle.
std::string_view failure_word(const api::ApiError& error) {
  using Kind = api::ApiError::Kind;
  switch (error.kind) {
    case Kind::Offline:
    case Kind::Transport: return "retrying";
    case Kind::Conflict: return "conflict";
    case Kind::Unauthorized: return "unauthorized";
    case Kind::RateLimited: return "rate_limited";
    default: return "server";
  }
}

// Nothing is sent when the store's status cannot be turned into a value.
void send_library_status(App& app, const std::optional<std::string>& workspace, store::Store& store) {
  auto status = store.sync_status().to_value();
  if (!status) return;
  app.shell.emit_all("library-status",
                     json::Value{{"workspace", workspace ? json::Value(*workspace) : json::Value(nullptr)},
                                 {"status", *status}});
}

}  // namespace

// Only these two event names are kept, and a payload that does not parse is dropped. The two lists
// have separate locks, so filling one never waits on the other.
void Host::event(std::string_view name, const json::Value& payload) {
  if (name == "note-updated") {
    auto note = api::models::Note::from_value(payload);
    if (!note) return;
    std::lock_guard lock(updated_lock_);
    updated_.push_back(std::move(*note));
  } else if (name == "note-removed") {
    if (!payload.is_object()) return;
    auto id = payload.find("id");
    if (id == payload.end() || !id->is_string()) return;
    std::lock_guard lock(removed_lock_);
    removed_.push_back(id->get<std::string>());
  }
}

api::Task<api::ApiResult<bool>> Host::prefetch_media(store::Store& store) {
  auto owner = app_.state.owner();
  if (!owner) co_return false;
  co_return co_await app_.shell.prefetch_media(store, *owner, client_);
}

// The exchange leaves the list empty, so each note is handed out once.
std::vector<api::models::Note> Host::take_updated() {
  std::lock_guard lock(updated_lock_);
  return std::exchange(updated_, {});
}

std::vector<std::string> Host::take_removed() {
  std::lock_guard lock(removed_lock_);
  return std::exchange(removed_, {});
}

api::Task<void> SteadyLoopTimer::wait(runtime::WakeSignal& wake, std::chrono::seconds delay) {
  co_await runtime::with_timeout(delay, wake.wait());
}

// failures is incremented before the exponent is taken, so the first failure already waits 5×2 =
// 10 s. Then 20, 40 and 80 s follow, and the fifth failure (160 s) is capped at 120. A failure
// with queued changes still counts toward this but waits only 10 s. Any success resets the count.
std::chrono::seconds next_delay(const PassResult& pass, std::uint32_t& failures) {
  using std::chrono::seconds;
  if (pass.failed) {
    if (failures < UINT32_MAX) ++failures;
    if (pass.waiting) return seconds(10);
    std::uint32_t exponent = std::min<std::uint32_t>(failures, 6);
    return seconds(std::min<std::int64_t>(5 * (std::int64_t{1} << exponent), 120));
  }
  failures = 0;
  return pass.more ? seconds(0) : seconds(30);
}

api::Task<PassResult> run_pass(App& app) {
  PassResult pass;
  auto owner = app.state.owner();
  // Signed out or without a token, the pass is neither failed nor asking for more, so the loop
  // waits 30 s or for a wake.
  if (!owner || !app.state.client().has_token()) co_return pass;
  // An open error is only logged. The pass still syncs whatever libraries are already open.
  if (auto personal = app.libraries.open(*owner, std::nullopt); !personal) {
    QLOG_WARN(kTarget, "library: {}", personal.error().display());
  }
  if (auto workspace = app.state.client().workspace()) {
    if (auto opened = app.libraries.open(*owner, workspace); !opened) {
      QLOG_WARN(kTarget, "library: {}", opened.error().display());
    }
  }
  // Captured once, so session_expired is handed the token this pass used even if it changes during
  // the awaits below.
  const auto token = app.state.client().token();
  for (auto& [workspace, store] : app.libraries.opened(*owner)) {
    // The owner can change across an await (sign-out or another account). The remaining libraries
    // belong to the old owner and are skipped.
    if (app.state.owner() != owner) break;
    auto result = co_await sync_pass(app, workspace, store);
    if (result) {
      pass.more = pass.more || *result;
    } else {
      pass.failed = true;
      pass.waiting = pass.waiting || store->sync_status().pending > 0;
      QLOG_DEBUG(kTarget, "sync {}: {}", workspace_name(workspace), result.error().display());
      // The server no longer takes this session's token: the user is asked to
      // sign in again, and the queued changes wait in the library for it.
      if (result.error().kind == api::ApiError::Kind::Unauthorized) {
        session::session_expired(app, token);
        break;
      }
    }
  }
  co_return pass;
}

api::Task<void> load_library(App& app, LoopTimer& timer) {
  // No pass runs until the session has changed once, that is, until the restore finished.
  co_await app.state.session_changed();
  std::uint32_t failures = 0;
  for (;;) {
    PassResult pass;
    try {
      pass = co_await run_pass(app);
    } catch (const std::exception& e) {
      // The loop outlives a pass that ended by an exception (memory that ran
      // out, a library that threw): that pass counts as failed and the next
      // one comes after the usual back-off, instead of the loop ending for good.
      QLOG_ERROR(kTarget, "sync pass failed: {}", e.what());
      pass.failed = true;
    }
    auto delay = next_delay(pass, failures);
    // With no delay the loop only yields to the executor, so a stored wake permit is left for a
    // later wait.
    if (delay.count() == 0) {
      // Let other tasks run between back-to-back passes.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      continue;
    }
    co_await timer.wait(app.libraries.wake_signal(), delay);
  }
}

api::Task<api::ApiResult<bool>> sync_pass(App& app, std::optional<std::string> workspace,
                                          std::shared_ptr<store::Store> store) {
  // The guard lives until co_return, so the topic refresh below also runs under the sync lock.
  auto guard = co_await app.libraries.sync_lock().lock();
  api::ApiClient client = app.state.client().snapshot_in(workspace);
  // Read before the cycle. A library whose first bootstrap completes during this cycle gets one
  // resync rather than an event per note.
  bool was_complete = store->get_sync_state("bootstrap_complete") == "true";
  Host host(app, client);
  auto result = co_await sync::cycle(store, client, host, app.libraries.media_hooks());

  auto updated = host.take_updated();
  auto removed = host.take_removed();
  if (!updated.empty() || !removed.empty()) {
    QLOG_DEBUG(kTarget, "sync {}: {} changed, {} removed", workspace_name(workspace), updated.size(), removed.size());
  }
  if (was_complete) {
    if (updated.size() + removed.size() <= kMaxNoteEvents) {
      for (const auto& note : updated) tell_changed(app, workspace, note);
      for (const auto& id : removed) tell_removed(app, workspace, id);
    } else {
      tell_resync(app, workspace);
    }
  } else if (store->get_sync_state("bootstrap_complete") == "true") {
    tell_resync(app, workspace);
  }
  // Written before the status goes out, so the pages see this cycle's outcome
  // rather than the previous one's until the next pass.
  store->set_sync_state("sync_error", result ? std::string() : std::string(failure_word(result.error())));
  send_library_status(app, workspace, *store);

  if (result) {
    // Keyed by the store's recorded owner, which is an empty string when the store has none.
    LibraryKey key{store->get_sync_state("owner_user_id").value_or(""), workspace};
    bool changed = !updated.empty() || !removed.empty();
    // The catalogue is fetched again when notes changed or it was not fetched yet in this run. It
    // is marked only on success, so a failed fetch is retried on the next good pass.
    if (changed || !app.libraries.catalog_fetched(key)) {
      if (auto refreshed = co_await refresh_topics(app, workspace, store); refreshed) {
        app.libraries.mark_catalog_fetched(std::move(key));
      }
    }
  }
  co_return result;
}

api::Task<api::ApiResult<void>> refresh_topics(App& app, std::optional<std::string> workspace,
                                               std::shared_ptr<store::Store> store) {
  api::ApiClient client = app.state.client().snapshot_in(workspace);
  // Compared again after the request. If the library's owner changed meanwhile, the answer is
  // dropped without an error.
  auto before = store->get_sync_state("owner_user_id");
  auto topics = co_await api::send_json(client, "GET", "/api/topics", std::nullopt, std::nullopt);
  if (!topics) co_return tl::unexpected(topics.error());
  // A non-array answer counts as success, so the caller marks the catalogue fetched without
  // storing it.
  if (!topics->is_array()) co_return api::ApiResult<void>{};
  if (store->get_sync_state("owner_user_id") != before) co_return api::ApiResult<void>{};
  // An unchanged catalogue causes no write and no page event.
  if (store->resource("catalog:topics") == *topics) co_return api::ApiResult<void>{};
  // If the write fails, that is logged, and the pages are still told the topics list changed.
  if (auto kept = store->put_resource("catalog:topics", *topics); !kept) {
    QLOG_WARN(kTarget, "topic list not kept: {}", kept.error().display());
  }
  tell_lists(app, workspace, {"topics"});
  co_return api::ApiResult<void>{};
}

}  // namespace quillet::library
