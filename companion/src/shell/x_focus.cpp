#include "shell/x_focus.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace quillet::shell::x_focus {

bool holds_input_focus(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return false;
  GdkDisplay* gdk = gdk_window_get_display(native);
  Display* display = GDK_WINDOW_XDISPLAY(native);
  const ::Window ours = GDK_WINDOW_XID(native);
  const ::Window root = DefaultRootWindow(display);
  // The windows on the way may go meanwhile (a frame the window manager
  // drops): their errors are trapped, never fatal.
  gdk_x11_display_error_trap_push(gdk);
  ::Window at = 0;
  int revert = 0;
  XGetInputFocus(display, &at, &revert);
  bool holds = false;
  // Up from the focus window to the root; a window manager's frame lies above ours.
  for (int depth = 0; depth < 64 && !holds && at != 0 && at != PointerRoot && at != root; ++depth) {
    holds = at == ours;
    ::Window root_of = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, at, &root_of, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    at = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(gdk);
  return holds;
}

}  // namespace quillet::shell::x_focus
