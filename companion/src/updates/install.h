#pragma once
// The steps every update installation shares: the recording is let finish,
// the bundle is written over the installed tree, and the program starts again
// in its new version.
#include "app/app.h"
#include "runtime/runtime.h"
#include "updates/source.h"

#include <filesystem>
#include <string>

namespace quillet::updates {

// Installs the bundle into the running program's install folder, on the pool
// for blocking work; the installed program's path.
runtime::Task<tl::expected<std::filesystem::path, Failure>> install_bytes(App& app, std::string bytes);

// "saving" while the recorder finishes, "installing" while the bundle is
// written; then the ready bundle is dropped and the program restarts.
// Returns only when a step failed.
runtime::Task<Failure> save_install_restart(App& app, std::string bytes);

// On quit: a ready update is installed (no restart, no phase, no event);
// failures are logged and the quit goes on.
runtime::Task<void> install_on_quit(App& app);

}  // namespace quillet::updates
