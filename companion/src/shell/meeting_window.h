#pragma once
// The window of a meeting whose note the server does not know yet: a ready
// note spare or a new note window, told which meeting-open operation it
// serves. Main thread.
#include "awareness/meeting_open.h"

#include <string>

namespace quillet::shell {

struct Program;

namespace windows {

// A ready note spare, else a new hidden note window showing the meeting:
// its label, or the shell's error text.
tl::expected<std::string, std::string> meeting_window_url(Program& app, const std::string& operation_id);
// Sizes and places the window, sends its page the operation and reveals it
// after 2.5 s should the page not have done so.
void load_meeting_note(Program& app, const std::string& label, const std::string& operation_id);

}  // namespace windows

// The meeting-open operations' window system. Every call comes on the main
// thread (page commands, window events, and the session's reset posted there).
class ProgramMeetingWindows final : public meeting_open::MeetingWindows {
 public:
  explicit ProgramMeetingWindows(Program& app) : app_(app) {}
  tl::expected<std::string, std::string> open(const std::string& operation_id) override;
  bool exists(const std::string& label) override;
  void focus(const std::string& label) override;
  void destroy(const std::string& label) override;
  void load(const std::string& label, const std::string& operation_id) override;
  void assign(const std::string& label, const std::optional<std::string>& workspace) override;
  void remember(const std::string& note_id, const std::string& label) override;

 private:
  Program& app_;
};

}  // namespace quillet::shell
