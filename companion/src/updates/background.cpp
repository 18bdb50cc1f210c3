/*
 * Runs the two detached update loops that start() spawns on the app executor when updates are
 * configured. download_update waits first_check and then repeats download_pass every check_every,
 * while auto_update waits install_every before each install_attempt. Both passes take the shared
 * busy lock with try_lock, so a pass that meets a user command or the other loop returns instead
 * of waiting. download_pass fills the ready slot that install_attempt later reads. install_attempt
 * asks held twice, before and after reading the bundle, so a blocker that appears in between still
 * stops the install.
 */
#include "updates/background.h"

#include "runtime/coroutine_warnings.h"
#include "app/state.h"
#include "base/log.h"
#include "runtime/time.h"
#include "updates/install.h"
#include "updates/state.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace quillet::updates {
namespace {

constexpr const char* kBackgroundLog = "quillet_companion_lib::updates";

runtime::Task<void> download_update(App& app) {
  // The times are copied once by value, so a later change to the state's times does not reach a
  // loop that is already running.
  const UpdateTimes times = app.state.updates().times;
  co_await runtime::sleep_for(times.first_check);
  for (;;) {
    co_await download_pass(app);
    co_await runtime::sleep_for(times.check_every);
  }
}

runtime::Task<void> auto_update(App& app, DesktopState desktop) {
  const UpdateTimes times = app.state.updates().times;
  for (;;) {
    // The sleep comes before the first attempt as well, so nothing installs during the first
    // install_every after start.
    co_await runtime::sleep_for(times.install_every);
    co_await install_attempt(app, desktop);
  }
}

// Logs the hold and says whether there was one.
runtime::Task<bool> held(App& app, const DesktopState& desktop) {
  // hold_reason keeps only the first blocker in its fixed order, so the log names one reason even
  // when several hold.
  const auto reason = hold_reason(co_await blockers(app, desktop));
  if (reason) QLOG_DEBUG(kBackgroundLog, "update waits: {}", *reason);
  co_return reason.has_value();
}

}  // namespace

runtime::Task<void> download_pass(App& app) {
  Updates& updates = app.state.updates();
  // try_lock, not lock: a pass never queues behind a running check or install and is simply
  // skipped until the next period.
  auto busy = updates.busy().try_lock();
  const auto source = updates.source();
  // A lock already held or a missing source ends the pass quietly, with nothing logged.
  if (!busy || !source) co_return;
  auto found = co_await source->check();
  if (!found) {
    QLOG_WARN(kBackgroundLog, "background update: {}", found.error().error.display());
    co_return;
  }
  // Nothing found, or the server's release is already the kept one: no download. Example: ready
  // 1.2.0 with server 1.2.0 ends here, while server 1.3.0 goes on.
  if (!*found || ready_version(updates) == (*found)->version) co_return;
  const Release release = **found;
  // The progress callback does nothing, so a background download never shows a downloading phase.
  auto bytes = co_await source->download(release, [](Progress) {});
  if (!bytes) {
    QLOG_WARN(kBackgroundLog, "background update: {}", bytes.error().error.display());
    co_return;
  }
  // The release is published and recorded as found before the bundle is kept, and the phase turns
  // to ready only at the end.
  set_release(app, release);
  {
    auto guard = co_await updates.found_lock().lock();
    updates.found() = release;
  }
  Package package = Package::keep(updates.cache_dir, std::move(*bytes));
  // The new bundle replaces any earlier ready one in the slot; when the lock yields nothing, it is
  // not stored.
  if (auto ready = updates.ready().lock()) **ready = Ready{release, std::move(package)};
  (void)set_phase(app, "ready", Progress{0, std::nullopt});
}

runtime::Task<void> install_attempt(App& app, const DesktopState& desktop) {
  Updates& updates = app.state.updates();
  // This cheap check comes first, so when nothing is ready the blockers are not queried at all.
  if (!ready_version(updates)) co_return;
  const bool holding = co_await held(app, desktop);
  if (holding) co_return;
  // The busy lock is taken only after the first hold check, so a held attempt never makes a user's
  // check or install fail as already running.
  auto busy = updates.busy().try_lock();
  if (!busy) co_return;
  std::optional<Ready> ready;
  // The Ready is copied out of the slot so that the slot's lock is not held across the awaits
  // below.
  if (auto slot = updates.ready().lock()) ready = **slot;
  if (!ready) co_return;
  auto bytes = ready->package.bytes();
  if (!bytes) {
    QLOG_WARN(kBackgroundLog, "auto update: {}", bytes.error().display());
    co_return;
  }
  // Reading the bundle and taking the lock happened after the first check, so a recording started
  // meanwhile is caught here.
  const bool holding_still = co_await held(app, desktop);
  if (holding_still) co_return;
  QLOG_INFO(kBackgroundLog, "installing update {} on its own", ready->release.version);
  // Reaching the log below means the install failed, because on success the program restarts
  // instead of returning.
  const Failure failed = co_await save_install_restart(app, std::move(*bytes));
  QLOG_WARN(kBackgroundLog, "auto update: {}", failed.error.display());
  (void)set_phase(app, "ready");
}

void start(App& app, DesktopState desktop) {
  if (!app.state.updates().configured()) return;
  asio::co_spawn(app.executor, download_update(app), asio::detached);
  asio::co_spawn(app.executor, auto_update(app, std::move(desktop)), asio::detached);
}

}  // namespace quillet::updates
