#pragma once
// The library loader: once the session restore has finished it keeps every
// open library of the signed-in owner in step with the server, one sync pass
// after the other, waiting between passes for a wake or a delay that depends
// on how the last pass went.
#include "api/client.h"
#include "app/app.h"
#include "runtime/wake_signal.h"
#include "store/store.h"
#include "sync/host.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillet::library {

// The main program's side of a sync cycle: keeps the notes and ids that the
// cycle reported for the pass's page events, and prefetches media through the
// shell with the cycle's client.
class Host final : public sync::SyncHost {
 public:
  Host(App& app, api::ApiClient client) : app_(app), client_(std::move(client)) {}
  void event(std::string_view name, const json::Value& payload) override;
  api::Task<api::ApiResult<bool>> prefetch_media(store::Store& store) override;

  std::vector<api::models::Note> take_updated();
  std::vector<std::string> take_removed();

 private:
  App& app_;
  api::ApiClient client_;
  std::mutex updated_lock_;  // "host lock"
  std::vector<api::models::Note> updated_;
  std::mutex removed_lock_;  // "host lock"
  std::vector<std::string> removed_;
};

// How the loop waits between passes; tests give a clock of their own.
class LoopTimer {
 public:
  virtual ~LoopTimer() = default;
  // Until `wake` has a permit (taking it) or `delay` has passed.
  virtual api::Task<void> wait(runtime::WakeSignal& wake, std::chrono::seconds delay) = 0;
};

class SteadyLoopTimer final : public LoopTimer {
 public:
  api::Task<void> wait(runtime::WakeSignal& wake, std::chrono::seconds delay) override;
};

// What one pass of the loop saw, and the wait that follows it.
struct PassResult {
  bool more = false;
  bool failed = false;
  bool waiting = false;  // a failed library still has queued changes
};
// 10 s after a failure with queued changes, else min(5 × 2^min(failures, 6), 120) s;
// 30 s after a quiet success; none (0) when a library asked for more.
std::chrono::seconds next_delay(const PassResult& pass, std::uint32_t& failures);

// One pass over every open library of the signed-in owner.
api::Task<PassResult> run_pass(App& app);

// The loader task; never returns.
api::Task<void> load_library(App& app, LoopTimer& timer);

// One cycle of one library under the sync lock, with its page events.
api::Task<api::ApiResult<bool>> sync_pass(App& app, std::optional<std::string> workspace,
                                          std::shared_ptr<store::Store> store);
// Fetches the topics catalogue and keeps it when it changed.
api::Task<api::ApiResult<void>> refresh_topics(App& app, std::optional<std::string> workspace,
                                               std::shared_ptr<store::Store> store);

}  // namespace quillet::library
