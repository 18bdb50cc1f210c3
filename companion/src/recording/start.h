#pragma once
// Starting a recording: the recognition mode, the meeting's note, one
// recorder process with the "start" command, the wait for "started", the
// journal record and the recording record, and the pages told. At most one
// start runs at a time, and none while a recording exists.
#include "app/app.h"
#include "commands/error.h"
#include "json/value.h"
#include "meeting/start_options.h"
#include "runtime/runtime.h"

#include <tl/expected.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace quillet::recorder {

// The meeting's note in its JSON form, or null when it was not read or is
// made later.
using StartResult = tl::expected<json::Value, error::IpcError>;

// The start behind the command "start_recording", the tray and the
// notifications: "busy" while another start runs or a recording exists;
// "starting" is published before and "idle" after a failure.
runtime::Task<StartResult> start_meeting(App& app, std::optional<meeting::StartOptions> options);

// The "start" command line for the recorder.
json::Value start_command(const std::string& audio_directory, bool follow_tolk_mute,
                          const std::optional<std::string>& language, const std::string& mode, bool system);

// The UTC offset of a start: the given minutes, else the local offset,
// clamped to ±18 hours.
int32_t start_offset_minutes(const std::optional<int32_t>& given);

}  // namespace quillet::recorder
