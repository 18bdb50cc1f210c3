#pragma once
// The program's side of the core's meeting upload: whether the account is
// still the meeting's, the upload's events to the pages (a note created for a
// running recording is handed to it), and after a finished upload a follower
// that waits for the server's summary and tells the user.
#include "api/client.h"
#include "app/app.h"
#include "meeting/host.h"
#include "runtime/wake_signal.h"
#include "recording/upload_worker.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillet::recorder {

// The summary followers waiting for word that their note changed.
class SummaryWaiters {
 public:
  using Entry = std::pair<std::string, std::shared_ptr<runtime::WakeSignal>>;
  std::shared_ptr<runtime::WakeSignal> add(std::string note_id, asio::any_io_executor executor);
  void remove(const std::shared_ptr<runtime::WakeSignal>& signal);
  // Wakes the followers of that note, or all of them without a note id.
  void note_changed(const std::optional<std::string>& note_id);
  size_t size();

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The process's one list of summary followers.
SummaryWaiters& summary_waiters();

// How long a follower waits; tests shorten it.
struct SummaryTimes {
  std::chrono::steady_clock::duration look_every = std::chrono::seconds(60);
  std::chrono::steady_clock::duration give_up_after = std::chrono::hours(2);
};

class CompanionHost final : public meeting::upload::MeetingHost {
 public:
  CompanionHost(App& app, UploadSite& site, SummaryWaiters& waiters, SummaryTimes times = {})
      : app_(app), site_(site), waiters_(waiters), times_(times) {}

  // True while the owner is the one signed in and `client` still carries
  // the program's base URL and token.
  api::Task<bool> require_account(const api::ApiClient& client, const std::string& owner) override;
  // Relays the event; a "note_created" also goes to the running recording.
  void emit(json::Value event) override;
  // Starts a summary follower for the note.
  void finished(const std::string& note_id) override;

 private:
  App& app_;
  UploadSite& site_;
  SummaryWaiters& waiters_;
  SummaryTimes times_;
};

// Remembers the note for the meeting and gives it to the meeting's running
// recording (when there is one), then refreshes the tray.
api::Task<void> adopt_note(App& app, UploadSite& site, std::string client_id, std::string note_id);

// Waits until the note's summary is done or failed, then shows the summary
// notification, unless nothing was discussed or the note's window has the
// focus. Ends silently when the note goes, the account is refused or time runs out.
api::Task<void> follow_summary(App& app, UploadSite& site, SummaryWaiters& waiters, std::string note_id,
                               SummaryTimes times = {});

}  // namespace quillet::recorder
