#pragma once
// The upload worker's view of recorder control: the journal, the wake
// signal, the meetings' workspaces, the relay of events to the pages, and
// the running recording that takes the note an upload created.
#include "app/app.h"
#include "recording/upload_worker.h"

namespace quillet::recorder {

class MeetingsSite final : public UploadSite {
 public:
  explicit MeetingsSite(App& app) : app_(app) {}

  meeting::Journal& journal() override;
  runtime::WakeSignal& upload_wake() override;
  std::optional<std::string> workspace_of(std::string_view client_id) override;
  void remember_note(std::string_view client_id, std::string_view note_id) override;
  void sweep_workspaces() override;
  std::optional<std::string> note_workspace(std::string_view note_id) override;
  void emit_event(const json::Value& event) override;
  api::Task<void> adopt_recording_note(std::string client_id, std::string note_id) override;

 private:
  App& app_;
};

}  // namespace quillet::recorder
