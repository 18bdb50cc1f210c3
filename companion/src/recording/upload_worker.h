#pragma once
// The meeting upload worker: a background task that repairs the journal once,
// then in passes sends the account's meeting diagnostics with the backlog of
// audio, checks that each finished meeting's note still exists, and hands
// every due meeting to the core's upload, backing off after failures. A pass
// runs at the latest 15 s after the last one, or at once when woken.
#include "api/client.h"
#include "app/app.h"
#include "base/date_time.h"
#include "json/value.h"
#include "meeting/host.h"
#include "meeting/journal.h"
#include "runtime/wake_signal.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::recorder {

inline constexpr std::chrono::seconds kUploadPassEvery{15};

// Waits until the worker's wake signal is given, at most `limit`. A signal
// given while the worker was busy is kept for this wait, so a recording that
// ends during a pass is picked up right after it.
api::Task<void> wait_for_wake(runtime::WakeSignal& wake, std::chrono::steady_clock::duration limit);

// What the worker needs of recorder control's holder of meetings, which owns
// the journal shared with the recordings and the meetings' workspace files.
class UploadSite {
 public:
  virtual ~UploadSite() = default;
  virtual meeting::Journal& journal() = 0;
  virtual runtime::WakeSignal& upload_wake() = 0;
  // The workspace a meeting was recorded in; none: the personal library.
  virtual std::optional<std::string> workspace_of(std::string_view client_id) = 0;
  // Remembers the workspace of a meeting's note for this run.
  virtual void remember_note(std::string_view client_id, std::string_view note_id) = 0;
  // Removes workspace files whose meeting the journal has forgotten.
  virtual void sweep_workspaces() = 0;
  // The workspace of a meeting note's library; the API client's current
  // workspace for a note that no meeting of the journal or this run names.
  virtual std::optional<std::string> note_workspace(std::string_view note_id) = 0;
  // Relays an event to the pages the way the recorder's messages go.
  virtual void emit_event(const json::Value& event) = 0;
  // When the recording in progress is that meeting's and lacks that note id,
  // gives it the id and publishes its status.
  virtual api::Task<void> adopt_recording_note(std::string client_id, std::string note_id) = 0;
};

// How long a meeting waits after a failed upload, by the failures counted
// before the attempt: 15 s doubled per failure, at most 600 s.
std::chrono::seconds back_off_delay(uint32_t failures);

// One pass at `now`: the diagnostics, then every due meeting of the signed-in
// account on this server. Returns when the pass ends (early while offline or
// unauthorized).
api::Task<void> upload_pass(App& app, UploadSite& site, meeting::upload::MeetingHost& host, base::DateTime now);

// The worker: repairs the journal, then waits and passes, for ever.
api::Task<void> upload_worker(App& app, UploadSite& site, meeting::upload::MeetingHost& host);

}  // namespace quillet::recorder
