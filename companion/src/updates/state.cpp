/*
 * Keeps the update status shown to the pages. Each function locks the Updates snapshot; set_phase
 * raises the sequence, clears the failure fields for every phase but "failed", copies any progress
 * and emits the snapshot to all shell windows. fail records the step and reason before setting
 * "failed", and status copies the snapshot under the lock and adds the build facts after releasing
 * it.
 */
#include "updates/state.h"

#include "app/shell_hooks.h"
#include "app/state.h"

namespace quillet::updates {
namespace {

error::IpcError lock_failed(const base::LockError& e) { return error::IpcError::internal(e.message()); }

void fill_build_facts(const Updates& updates, UpdateStatus& status) {
  status.configured = updates.configured();
  status.current = std::string(state::kAppVersion);
}

}  // namespace

Updates::Updates(asio::any_io_executor executor) : found_lock_(executor), busy_(executor) {}

tl::expected<UpdateStatus, error::IpcError> set_phase(App& app, std::string_view phase, std::optional<Progress> detail) {
  Updates& updates = app.state.updates();
  auto snapshot = updates.snapshot().lock();
  if (!snapshot) return tl::unexpected(lock_failed(snapshot.error()));
  UpdateStatus& s = **snapshot;
  fill_build_facts(updates, s);
  // The sequence rises on every phase change, so each emitted status carries a higher number than
  // the one before.
  ++s.sequence;
  s.phase = phase;
  if (phase != "failed") {
    s.failed_at.reset();
    s.reason.reset();
  }
  // Without progress the previous bytes and total are kept.
  if (detail) {
    s.bytes = detail->bytes;
    s.total = detail->total;
  }
  app.shell.emit_all(kProgressEvent, s.to_value());
  return s;
}

error::IpcError fail(App& app, std::string_view step, Failure failure) {
  // The failure fields are set under their own lock, released before set_phase locks again; if
  // this lock fails the fields stay unset but the phase still changes.
  if (auto snapshot = app.state.updates().snapshot().lock()) {
    (*snapshot)->failed_at = std::string(step);
    (*snapshot)->reason = failure.reason;
  }
  (void)set_phase(app, "failed");
  return failure.error;
}

void set_release(App& app, const std::optional<Release>& release) {
  auto snapshot = app.state.updates().snapshot().lock();
  if (!snapshot) return;
  (*snapshot)->version = release ? std::optional(release->version) : std::nullopt;
  (*snapshot)->notes = release ? release->notes : std::nullopt;
}

tl::expected<UpdateStatus, error::IpcError> status(App& app) {
  Updates& updates = app.state.updates();
  UpdateStatus copy;
  {
    auto snapshot = updates.snapshot().lock();
    if (!snapshot) return tl::unexpected(lock_failed(snapshot.error()));
    // The copy is taken inside the braces so the lock is held only while copying.
    copy = **snapshot;
  }
  fill_build_facts(updates, copy);
  return copy;
}

std::optional<std::string> ready_version(Updates& updates) {
  auto ready = updates.ready().lock();
  // None both when the lock fails and when no package is ready.
  if (!ready || !**ready) return std::nullopt;
  return (**ready)->release.version;
}

}  // namespace quillet::updates
