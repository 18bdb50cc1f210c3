#pragma once
// What the tray shows of the recording, and what its record item does.
#include "app/app.h"
#include "recording/start.h"
#include "runtime/runtime.h"
#include "tray/icon.h"

#include <optional>

namespace quillet::recorder {

// Read under the recording's lock: idle without a recording or while it
// stops, paused while the user paused it, else recording.
runtime::Task<tray_icon::Look> tray_look(App& app);

// The record item: stops the running recording (answers none), else starts
// one without options (answers the start's result).
runtime::Task<std::optional<StartResult>> toggle_recording(App& app);

}  // namespace quillet::recorder
