#include "shell/window_events.h"

#include "shortcuts/hotkey_bindings.h"
#include "shell/capsule.h"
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
  // The capsule saves its place after a move and refits its strip.
  if (label == pill::kLabel) {
    if (event == WindowEvent::Moved) capsule::moved(app);
    if (event == WindowEvent::Resized) capsule::resized(app);
    return true;
  }
  // The capsule hides while the meeting's note or the popover is in sight.
  const bool sight_changed = event == WindowEvent::FocusGained || event == WindowEvent::FocusLost ||
                             event == WindowEvent::Resized || event == WindowEvent::Destroyed;
  if (sight_changed && (label == popover::kLabel || quillet::windows::is_note_label(label))) capsule::update(app);
  return true;
}

}  // namespace quillet::shell::window_events
