/*
 * Carries the spare pool's window requests to the main thread. Queries, builds and the page check
 * use ask, so the calling builder thread waits for the main thread's answer, while destroy is only
 * queued. Spares are built hidden on the note or compose page in the look of their kind.
 */
#include "shell/pool_shell.h"

#include "commands/events.h"
#include "shell/main_thread.h"
#include "shell/window_ops.h"
#include "windows/kinds.h"

#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>


namespace quillet::shell {
using main_thread::ask;

bool ProgramPoolShell::exists(const std::string& label) {
  // Reference captures hold because ask waits until the main thread has run the lambda.
  return ask([&] { return app_.windows->exists(label); });
}

void ProgramPoolShell::destroy(const std::string& label) {
  // Never waits: the pool may hold its lock, and the window's end reaches the pool again.
  main_thread::queue([this, label] {
    if (GtkWindow* window = app_.windows->window(label)) gtk_widget_destroy(GTK_WIDGET(window));
  });
}

std::optional<std::string> ProgramPoolShell::build(const std::string& label, pool::SpareKind kind) {
  return ask([&]() -> std::optional<std::string> {
    // Returns error text, and nullopt on success; an existing label is refused rather than reused.
    if (app_.windows->exists(label)) return "a window labelled " + label + " exists";
    const auto& look = kind == pool::SpareKind::Note ? quillet::windows::kNoteLook : quillet::windows::kComposeLook;
    if (app_.windows->open(label, kind == pool::SpareKind::Note ? "/note.html" : "/compose.html",
                           windows::hidden_options(look)) == nullptr)
      return "the window " + label + " could not be built";
    return std::nullopt;
  });
}

bool ProgramPoolShell::emit(const std::string& label, std::string_view event, const json::Value& payload) {
  // Only the page check runs on the main thread; when the label shows no app page, nothing is sent
  // and false is returned.
  const bool reachable = ask([&] { return app_.windows->shows_app_page(label); });
  if (reachable) events::emit_to(label, event, payload);
  return reachable;
}

bool ProgramPoolShell::signed_in() { return app_.state->signed_in(); }

std::chrono::milliseconds ProgramPoolShell::input_idle() {
  return ask([]() -> std::chrono::milliseconds {
    GdkDisplay* display = gdk_display_get_default();
    // One hour stands for idle whenever idleness cannot be measured: no X11 display, no
    // screen-saver extension, or no info buffer.
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::chrono::hours(1);  // cannot tell: idle
    Display* x = gdk_x11_display_get_xdisplay(display);
    int event_base = 0, error_base = 0;
    if (!XScreenSaverQueryExtension(x, &event_base, &error_base)) return std::chrono::hours(1);
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info == nullptr) return std::chrono::hours(1);
    std::chrono::milliseconds idle(0);
    // A failed query leaves 0, which reads as input just now.
    if (XScreenSaverQueryInfo(x, DefaultRootWindow(x), info)) idle = std::chrono::milliseconds(info->idle);
    XFree(info);
    return idle;
  });
}

}  // namespace quillet::shell
