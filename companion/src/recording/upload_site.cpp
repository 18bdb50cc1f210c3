#include "recording/upload_site.h"

#include "app/state.h"
#include "recording/ops.h"
#include "recording/meetings.h"
#include "runtime/coroutine_warnings.h"

namespace quillet::recorder {

meeting::Journal& MeetingsSite::journal() { return meetings(app_).journal(); }

runtime::WakeSignal& MeetingsSite::upload_wake() { return meetings(app_).upload_wake(); }

std::optional<std::string> MeetingsSite::workspace_of(std::string_view client_id) {
  return meetings(app_).workspace_of(client_id);
}

void MeetingsSite::remember_note(std::string_view client_id, std::string_view note_id) {
  meetings(app_).remember_note(client_id, std::string(note_id));
}

void MeetingsSite::sweep_workspaces() { meetings(app_).sweep_workspaces(); }

std::optional<std::string> MeetingsSite::note_workspace(std::string_view note_id) {
  return recorder::note_workspace(app_, note_id);
}

void MeetingsSite::emit_event(const json::Value& event) { recorder::emit_event(app_, event); }

api::Task<void> MeetingsSite::adopt_recording_note(std::string client_id, std::string note_id) {
  Meetings& m = meetings(app_);
  auto guard = co_await m.current_lock().lock();
  auto& current = m.current();
  if (current && current->client_id == client_id && current->note_id != note_id) {
    current->note_id = note_id;
    publish_recording(m);
  }
}

}  // namespace quillet::recorder
