#include "shell/update_desktop.h"

#include "awareness/call_watch.h"
#include "shell/main_thread.h"

namespace quillet::shell {
namespace {

// A window other than the capsule that is on screen or minimised (the
// hidden spares count as neither). Main thread.
bool any_window_shown(Program& app) {
  for (const std::string& label : app.windows->labels()) {
    if (label == "pill") continue;
    GtkWindow* window = app.windows->window(label);
    if (window == nullptr) continue;
    if (gtk_widget_get_visible(GTK_WIDGET(window))) return true;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (native != nullptr && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0) return true;
  }
  return false;
}

}  // namespace

updates::DesktopState update_desktop(Program& app) {
  return updates::DesktopState{
      .in_call = [] { return calls::IN_CALL.load(); },
      .any_window_shown = [&app] { return main_thread::ask([&app] { return any_window_shown(app); }); },
      .input_idle = [&app] { return app.pool_shell->input_idle(); },
  };
}

}  // namespace quillet::shell
