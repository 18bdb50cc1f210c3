#include "shell/popover.h"

#include "events.h"
#include "shell/main_thread.h"

namespace quillet::shell::popover {

void prebuild(Program& app) {
  main_thread::assert_current("popover::prebuild");
  WindowOptions options;
  options.width = 380;
  options.height = 520;
  options.visible = false;
  options.decorated = false;
  options.menubar = false;
  GtkWindow* window = app.windows->open(kLabel, "/popover.html", options);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
}

void show(Program& app) {
  main_thread::assert_current("popover::show");
  GtkWindow* window = app.windows->window(kLabel);
  if (window == nullptr) {
    prebuild(app);
    window = app.windows->window(kLabel);
  }
  gtk_window_present(window);
  events::emit_to(std::string(kLabel), events::kPopoverShown, nullptr);
}

void hide(Program& app) {
  main_thread::assert_current("popover::hide");
  GtkWindow* window = app.windows->window(kLabel);
  if (window == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window))) return;
  gtk_widget_hide(GTK_WIDGET(window));
  events::emit_to(std::string(kLabel), events::kPopoverHidden, nullptr);
}

}  // namespace quillet::shell::popover
