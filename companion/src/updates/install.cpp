/*
 * Carries out the install once a bundle's bytes are in hand. install_bytes writes the package
 * under the installer's prefix on the blocking pool and yields the installed program's path.
 * save_install_restart lets the recorder finish first and restarts the program afterwards; it
 * empties the ready slot only after a successful install, so a failure leaves the bundle ready.
 * install_on_quit takes the bundle out of its slot first and discards its file only after it
 * installs.
 */
#include "updates/install.h"

#include "runtime/coroutine_warnings.h"
#include "app/quit.h"
#include "app/state.h"
#include "base/log.h"
#include "recording/stop.h"
#include "updates/package_install.h"
#include "updates/state.h"

namespace quillet::updates {
namespace {

constexpr const char* kInstallLog = "quillet_companion_lib::updates";

// Takes the ready bundle out of its slot; the kept file goes when `discard`.
std::optional<Ready> take_ready(Updates& updates) {
  auto ready = updates.ready().lock();
  if (!ready) return std::nullopt;
  // exchange leaves the slot empty and returns what it held, so no other task can take the same
  // bundle.
  return std::exchange(**ready, std::nullopt);
}

}  // namespace

runtime::Task<tl::expected<std::filesystem::path, Failure>> install_bytes(App& app, std::string bytes) {
  const Installer& installer = app.state.updates().installer;
  // By reference, as this task waits for the work (the blocking task holds
  // no copies of its own).
  co_return co_await runtime::spawn_blocking(
      app.blocking, [&installer, &bytes]() -> tl::expected<std::filesystem::path, Failure> {
        auto prefix = installer.prefix();
        // Failures built here carry no reason kind, since they happen on this machine.
        if (!prefix) return tl::unexpected(Failure::of(prefix.error()));
        if (auto installed = install_package(bytes, *prefix); !installed) {
          return tl::unexpected(Failure::of(installed.error().display()));
        }
        return *prefix / kInstalledProgram;
      });
}

runtime::Task<Failure> save_install_restart(App& app, std::string bytes) {
  Updates& updates = app.state.updates();
  (void)set_phase(app, "saving");
  // The recorder finishes before any file is touched; if it cannot finish, nothing is installed.
  if (auto saved = co_await recorder::finish_for_update(app); !saved) co_return Failure{saved.error(), std::nullopt};
  (void)set_phase(app, "installing");
  auto program = co_await install_bytes(app, std::move(bytes));
  if (!program) co_return program.error();
  if (auto taken = take_ready(updates)) taken->package.discard();
  quit::set_exiting();
  // restart hands back a text only when the new program could not take over, and that text becomes
  // the failure's reason.
  const std::string why = updates.installer.restart(*program);
  QLOG_ERROR(kInstallLog, "update restart: {}", why);
  co_return Failure::of("the update is installed, but the program could not start again: " + why);
}

runtime::Task<void> install_on_quit(App& app) {
  auto ready = take_ready(app.state.updates());
  if (!ready) co_return;
  auto bytes = ready->package.bytes();
  if (!bytes) {
    QLOG_WARN(kInstallLog, "update on quit: {}", bytes.error().display());
    co_return;
  }
  auto installed = co_await install_bytes(app, std::move(*bytes));
  if (!installed) {
    QLOG_WARN(kInstallLog, "update on quit: {}", installed.error().error.display());
    co_return;
  }
  ready->package.discard();
  QLOG_INFO(kInstallLog, "update installed on quit");
}

}  // namespace quillet::updates
