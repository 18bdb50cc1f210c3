#pragma once
// The pages' view of the meeting journal: the meetings still waiting for
// their upload, retrying them now, showing a meeting's files in the file
// browser and reading a meeting's local transcript. Meetings of another
// account (owner or server) are never shown: they answer null.
#include "app/app.h"
#include "commands/dispatcher.h"
#include "meeting/journal.h"
#include "runtime/wake_signal.h"

#include <functional>

#include <string>

namespace quillet::recorder {

// The journal's rows of the signed-in account; "unauthorized" when signed out.
runtime::Task<dispatcher::Result> pending_meetings(App& app, meeting::Journal& journal);
// Clears the account's back-off and wakes the upload worker; null.
runtime::Task<dispatcher::Result> retry_meeting_uploads(App& app, meeting::Journal& journal,
                                                        runtime::WakeSignal& upload_wake);
// Shows the meeting's transcript, audio folder, set-aside folder or record,
// the first that exists; null.
runtime::Task<dispatcher::Result> reveal_meeting(App& app, meeting::Journal& journal, std::string client_id);
// {"segments": [...]} of a meeting of this account; null otherwise.
runtime::Task<dispatcher::Result> recording_transcript(App& app, meeting::Journal& journal, std::string client_id);

// Registers the four commands; `journal` and `upload_wake` give the meeting
// journal and the upload worker's wake signal once setup has made them.
void register_journal_commands(dispatcher::Dispatcher& dispatcher, std::function<App&()> app,
                               std::function<meeting::Journal&()> journal,
                               std::function<runtime::WakeSignal&()> upload_wake);

}  // namespace quillet::recorder
