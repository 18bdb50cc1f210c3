#pragma once
// Stopping a recording is a request: "stop" goes to the recorder, which saves
// what it holds, reports and exits; the follower sees its output end and
// closes the recording. A watchdog kills a recorder that does not finish.
#include "api/client.h"
#include "app/app.h"
#include "base/date_time.h"
#include "commands/error.h"
#include "runtime/runtime.h"

#include <tl/expected.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace quillet::recorder {

class RecorderChild;

// Asks the recording to stop (once); without a recording it cancels a start
// in progress. Never fails.
runtime::Task<void> stop_meeting(App& app);
// Kills the recorder when it has written nothing for too long after the stop,
// or the stop has been pending too long; ends when the recording is gone.
runtime::Task<void> stop_watchdog(App& app, std::string client_id, std::shared_ptr<RecorderChild> child);
// The ended meeting's note: "recording" becomes "transcribing" with its end time.
runtime::Task<void> mark_transcribing(std::string note_id, base::DateTime end, api::ApiClient client);
// Runs `mark_transcribing` as a task of its own, counted in
// `Meetings::note_marks_in_flight` from now until it ends.
void spawn_mark_transcribing(App& app, std::string note_id, base::DateTime end, api::ApiClient client);
// Waits until no note mark is in flight, at most `limit`; whether none is.
runtime::Task<bool> note_marks_done(App& app, std::chrono::steady_clock::duration limit);
// Stops the recording and waits until it is saved (for installing an update).
runtime::Task<tl::expected<void, error::IpcError>> finish_for_update(App& app);

}  // namespace quillet::recorder
