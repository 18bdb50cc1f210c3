#pragma once
// After "watch": every 2 s, one "inputs" line naming the applications that record
// from a real input (a microphone, not a monitor of what is played), so that the
// companion can notice a call. Runs until the process ends.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuilletRecorder/audio_processes.h"

namespace quillet::recorder {

// The sorted, distinct identities of the processes that record, own ones left out.
std::vector<std::string> input_apps(const std::vector<AudioProcess>& processes);

// {"type": "inputs", "supported": true, "known": …, "apps": […]}; unknown gives "known" false and no apps.
nlohmann::json inputs_message(const std::optional<std::vector<std::string>>& apps);

// Starts the watch; a second call does nothing. On the main queue.
void start_input_watch(std::chrono::steady_clock::duration interval = std::chrono::seconds(2));

}  // namespace quillet::recorder
