/*
 * Serves the three update commands a page can send. check_update and install_update take the busy
 * lock with try_lock and reject at once when another update operation runs, so a page never waits
 * behind the background tasks. check_update clears the found release, checks, and records what it
 * found with the phase current, ready or available. install_update installs a kept bundle when the
 * server has not moved on; otherwise it downloads the chosen release with throttled progress, then
 * goes through save_install_restart. update_status answers synchronously from the current status.
 */
#include "updates/commands.h"

#include "runtime/coroutine_warnings.h"
#include "app/state.h"
#include "runtime/time.h"
#include "updates/install.h"
#include "updates/progress_gate.h"
#include "updates/state.h"

namespace quillet::updates {
namespace {

using arguments::Arguments;
using dispatcher::CallContext;

Answer snapshot_value(const tl::expected<UpdateStatus, error::IpcError>& status) {
  if (!status) return tl::unexpected(status.error());
  return status->to_value();
}

// The bundle of a release that nothing keeps: downloaded with its progress
// shown, at most once per period.
runtime::Task<tl::expected<std::string, Failure>> download_with_progress(App& app, Source& source, Release release) {
  (void)set_phase(app, "downloading", Progress{0, std::nullopt});
  ProgressGate gate(app.state.updates().times.progress_every, ProgressGate::Clock::now());
  // The callback holds app and gate by reference, which is valid because the download is awaited
  // right here and both outlive it.
  co_return co_await source.download(std::move(release), [&app, &gate](Progress progress) {
    if (gate.due(progress, ProgressGate::Clock::now())) (void)set_phase(app, "downloading", progress);
  });
}

// The ready release of `version` with its bundle, when one is kept.
std::optional<Ready> ready_of(Updates& updates, const std::string& version) {
  auto ready = updates.ready().lock();
  // No lock, an empty slot or a different version all give none.
  if (!ready || !**ready || (**ready)->release.version != version) return std::nullopt;
  return **ready;
}

// Whether the server moved on since the kept release: its newer release, or
// none (also when the check fails or takes too long).
runtime::Task<std::optional<Release>> moved_on(App& app, Source& source, const std::string& version) {
  // A timeout, a failed check, no release or the same version all give none, so an install goes
  // ahead with the kept bundle instead of failing on a slow or unreachable server.
  auto checked = co_await runtime::with_timeout(app.state.updates().times.recheck_limit, source.check());
  // The result has three layers: the timeout's result, the check's result, then the optional
  // release.
  if (!checked || !*checked || !**checked || (**checked)->version == version) co_return std::nullopt;
  co_return ***checked;
}

}  // namespace

runtime::Task<Answer> check_update(App& app) {
  Updates& updates = app.state.updates();
  auto busy = updates.busy().try_lock();
  if (!busy) co_return tl::unexpected(error::IpcError::internal("update already running"));
  const auto source = updates.source();
  if (!source) co_return tl::unexpected(error::IpcError::internal(std::string(kNotConfiguredText)));
  {
    auto guard = co_await updates.found_lock().lock();
    // The found release is reset before the check, so a failed check leaves no stale release that
    // install_update could pick up.
    updates.found().reset();
  }
  set_release(app, std::nullopt);
  (void)set_phase(app, "checking", Progress{0, std::nullopt});
  auto found = co_await source->check();
  if (!found) co_return tl::unexpected(fail(app, "check", std::move(found.error())));
  const std::optional<Release>& release = *found;
  // Example: server 1.3.0 with 1.3.0 kept gives ready, server 1.3.0 with 1.2.0 kept gives
  // available, and no release gives current.
  const char* phase = !release ? "current" : ready_version(updates) == release->version ? "ready" : "available";
  set_release(app, release);
  {
    auto guard = co_await updates.found_lock().lock();
    updates.found() = release;
  }
  co_return snapshot_value(set_phase(app, phase));
}

runtime::Task<Answer> install_update(App& app, std::string version) {
  Updates& updates = app.state.updates();
  auto busy = updates.busy().try_lock();
  if (!busy) co_return tl::unexpected(error::IpcError::internal("update already running"));
  const auto source = updates.source();
  std::optional<Ready> kept = ready_of(updates, version);
  std::optional<Release> newer;
  // A kept bundle is first confirmed against the server; a newer release there becomes the choice,
  // and the kept bundle is dropped from this install.
  if (kept && source) {
    newer = co_await moved_on(app, *source, version);
    if (newer) {
      set_release(app, newer);
      auto guard = co_await updates.found_lock().lock();
      updates.found() = newer;
      kept.reset();
    }
  }
  // The release that the last check found serves as a fallback, but only when it is the version
  // the page asked for.
  std::optional<Release> chosen = kept ? std::optional(kept->release) : newer;
  if (!chosen) {
    auto guard = co_await updates.found_lock().lock();
    if (updates.found() && updates.found()->version == version) chosen = updates.found();
  }
  // With nothing kept, nothing newer and nothing found for this version, the page has to check
  // again before it can install.
  if (!chosen) co_return tl::unexpected(error::IpcError::internal("check for the update again before installing"));

  // Starts as the not-configured failure, which stands only when nothing is kept and there is no
  // source to download from.
  tl::expected<std::string, Failure> bytes = tl::unexpected(Failure::of(std::string(kNotConfiguredText)));
  if (kept) {
    auto read = kept->package.bytes();
    bytes = read ? tl::expected<std::string, Failure>(std::move(*read))
                 : tl::unexpected(Failure::from_update_error(read.error()));
  } else if (source) {
    bytes = co_await download_with_progress(app, *source, *chosen);
  }
  if (!bytes) co_return tl::unexpected(fail(app, "install", std::move(bytes.error())));
  Failure failed = co_await save_install_restart(app, std::move(*bytes));
  // Reached only when the restart did not happen; like every other error here, the failure goes
  // through fail.
  co_return tl::unexpected(fail(app, "install", std::move(failed)));
}

void register_commands(dispatcher::Dispatcher& d, std::function<App&()> app) {
  d.set_sync("update_status", [app](const CallContext&, const Arguments&) -> Answer {
    return snapshot_value(status(app()));
  });
  d.set_async("check_update", [app](CallContext, Arguments) -> runtime::Task<Answer> {
    co_return co_await check_update(app());
  });
  d.set_async("install_update", [app](CallContext, Arguments args) -> runtime::Task<Answer> {
    co_return co_await install_update(app(), args.text("version"));
  });
}

}  // namespace quillet::updates
