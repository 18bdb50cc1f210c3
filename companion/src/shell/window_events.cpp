#include "shell/window_events.h"

#include "shortcuts/hotkey_bindings.h"
#include "shell/popover.h"
#include "shell/window_ops.h"

namespace quillet::shell::window_events {

bool handle(Program& app, const std::string& label, WindowEvent event) {
  // Closing the popover hides it: the window keeps its page for next time.
  if (label == popover::kLabel && event == WindowEvent::CloseRequested) {
    (void)popover::hide(app);
    return false;
  }
  // A destroyed window's meeting-open operations go before the pool forgets it.
  if (event == WindowEvent::Destroyed && app.meeting_opens) app.meeting_opens->forget_window(label);
  windows::on_window_event(app, label, event);
  if (label == popover::kLabel && event == WindowEvent::FocusLost) popover::note_blur();
  // A window that loses the focus or goes stops recording a shortcut.
  if ((event == WindowEvent::FocusLost || event == WindowEvent::Destroyed) && app.app)
    shortcuts::end_capture(*app.app, label);
  // The recording capsule hears of window events here as it is built.
  return true;
}

}  // namespace quillet::shell::window_events
