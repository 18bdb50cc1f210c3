#pragma once
// The two update tasks of a configured build: the download task keeps the
// newest verified release ready (a pass 60 s after start, then every 6 h),
// and the install loop installs it, once a minute, when nothing holds it back.
#include "app/app.h"
#include "runtime/runtime.h"
#include "updates/blockers.h"

namespace quillet::updates {

// One pass of the download task: checks, downloads a release that is not the
// ready one, keeps it and marks it "ready". Skipped while another update
// operation runs; failures are logged only.
runtime::Task<void> download_pass(App& app);
// One attempt of the install loop; returns only when it did not install
// (a hold, nothing ready, a failure).
runtime::Task<void> install_attempt(App& app, const DesktopState& desktop);

// Starts both tasks when updates are configured; nothing otherwise.
void start(App& app, DesktopState desktop);

}  // namespace quillet::updates
