#pragma once
// The page commands that start, steer and look at recordings.
#include "app/app.h"
#include "commands/dispatcher.h"
#include "commands/error.h"
#include "json/value.h"
#include "runtime/runtime.h"

#include <tl/expected.hpp>

#include <functional>
#include <optional>
#include <string>

namespace quillet::recording_commands {

using Answer = tl::expected<json::Value, error::IpcError>;

void register_all(dispatcher::Dispatcher& dispatcher, std::function<App&()> app);

// "pause_recording": pauses or resumes the recording in progress.
runtime::Task<Answer> pause_recording(App& app, bool paused);
// "set_recording_language": the language of a running cloud recording.
runtime::Task<Answer> set_recording_language(App& app, std::string language);
// "prepare_meeting": a meeting note on the server before anything is recorded.
runtime::Task<Answer> prepare_meeting(App& app, std::optional<std::string> title,
                                      std::optional<std::string> workspace);
// "open_privacy_settings": no privacy pane of this desktop can be opened.
Answer open_privacy_settings(const std::string& pane);

}  // namespace quillet::recording_commands
