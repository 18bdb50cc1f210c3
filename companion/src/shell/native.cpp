/*
 * Answers window questions that GTK cannot, from the EWMH properties that the window manager keeps
 * on the X root and client windows. XSession wraps GDK's X display and traps X errors for as long
 * as it lives, so windows that vanish between calls do not abort the program. describe turns each
 * managed window into a DesktopWindow, and the shared desktop rules decide from those where the
 * focus goes and whether one of our windows is covered. setup installs, once per process, a hook
 * that makes the animator forget windows as they unrealize.
 */
#include "shell/native.h"

#include "shell/main_thread.h"
#include "shell/motion.h"
#include "windows/desktop_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <vector>

namespace quillet::shell::native {
namespace {

using quillet::windows::desktop::DesktopWindow;
using quillet::windows::desktop::Rect;

// A window manager lists no more windows than this; a longer list is cut.
constexpr long kMostWindows = 4096;
// Caps the type and state atom lists read from each window.
constexpr long kMostTypes = 32;

// The first setup call exchanges this to true, so the unrealize hook is installed at most once.
std::atomic<bool> setup_done{false};

// The X display behind GTK's, with errors of windows that go meanwhile
// trapped for as long as it is held.
class XSession {
 public:
  XSession() {
    GdkDisplay* gdk = gdk_display_get_default();
    // Without an X11 display the session stays empty: operator bool is false, and since no trap is
    // pushed the destructor pops none.
    if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return;
    gdk_ = gdk;
    display_ = GDK_DISPLAY_XDISPLAY(gdk);
    // Pushed here and popped, with any error ignored, in the destructor; the session must stay
    // alive across the whole run of X calls it guards.
    gdk_x11_display_error_trap_push(gdk_);
  }
  ~XSession() {
    if (gdk_ != nullptr) gdk_x11_display_error_trap_pop_ignored(gdk_);
  }
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  explicit operator bool() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  ::Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const { return gdk_x11_get_xatom_by_name_for_display(gdk_, name); }

  // A property of 32-bit items (longs on the client side), at most `most` of them.
  std::vector<unsigned long> items(::Window window, const char* name, Atom type, long most) const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    // Reads from offset 0 up to `most` items; a missing property, a different type or a format
    // other than 32 leaves the vector empty. Xlib returns 32-bit items as C longs, which is why
    // the buffer is read as unsigned long.
    if (XGetWindowProperty(display_, window, atom(name), 0, most, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32 && actual == type) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      out.assign(values, values + count);
    }
    // Freed whenever Xlib handed back a buffer, used or not.
    if (data != nullptr) XFree(data);
    return out;
  }
  std::optional<unsigned long> item(::Window window, const char* name, Atom type) const {
    auto values = items(window, name, type, 1);
    if (values.empty()) return std::nullopt;
    return values.front();
  }

 private:
  GdkDisplay* gdk_ = nullptr;
  Display* display_ = nullptr;
};

::Window xid_of(GtkWindow* window) {
  GdkWindow* native = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  // 0 means no X window: a null or unrealized widget, or a backend other than X11.
  return native != nullptr && GDK_IS_X11_WINDOW(native) ? GDK_WINDOW_XID(native) : 0;
}

bool is_ordinary(const XSession& x, ::Window window) {
  const auto types = x.items(window, "_NET_WM_WINDOW_TYPE", XA_ATOM, kMostTypes);
  if (types.empty()) return true;  // an application window that names no type
  const Atom normal = x.atom("_NET_WM_WINDOW_TYPE_NORMAL"), dialog = x.atom("_NET_WM_WINDOW_TYPE_DIALOG");
  // Any one matching type suffices, so a window that lists another type alongside NORMAL still
  // counts.
  for (unsigned long type : types)
    if (type == normal || type == dialog) return true;
  return false;
}

// Where the window stands on the screen, its window manager's frame included.
std::optional<Rect> bounds_of(const XSession& x, ::Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x.display(), window, &attributes)) return std::nullopt;
  int root_x = 0, root_y = 0;
  ::Window child = 0;
  // Attribute positions are relative to the parent, which under a reparenting window manager is
  // its frame, so the origin is translated to root coordinates instead.
  if (!XTranslateCoordinates(x.display(), window, x.root(), 0, 0, &root_x, &root_y, &child)) return std::nullopt;
  Rect rect{double(root_x), double(root_y), double(attributes.width), double(attributes.height)};
  const auto extents = x.items(window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
  if (extents.size() == 4) {  // left, right, top, bottom
    // Example: extents 2, 2, 30, 2 turn a 400x300 client at (100, 130) into 404x332 at (98, 100).
    rect.x -= double(extents[0]);
    rect.y -= double(extents[2]);
    rect.width += double(extents[0] + extents[1]);
    rect.height += double(extents[2] + extents[3]);
  }
  return rect;
}

DesktopWindow describe(const XSession& x, ::Window window) {
  DesktopWindow out;
  out.id = window;
  // _NET_WM_PID is optional; without it, pid keeps its default.
  if (auto pid = x.item(window, "_NET_WM_PID", XA_CARDINAL)) out.pid = static_cast<int64_t>(*pid);
  out.ordinary = is_ordinary(x, window);
  XWindowAttributes attributes{};
  // Shown needs a viewable map state and no _NET_WM_STATE_HIDDEN, since a minimised window can
  // still be mapped.
  const bool viewable = XGetWindowAttributes(x.display(), window, &attributes) && attributes.map_state == IsViewable;
  bool hidden = false;
  const Atom hidden_state = x.atom("_NET_WM_STATE_HIDDEN");
  for (unsigned long state : x.items(window, "_NET_WM_STATE", XA_ATOM, kMostTypes)) hidden = hidden || state == hidden_state;
  out.shown = viewable && !hidden;
  if (auto opacity = x.item(window, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL))
    out.alpha = static_cast<double>(*opacity & 0xffffffffUL) / 0xffffffffUL;
  out.bounds = bounds_of(x, window);
  return out;
}

// The managed windows, bottom first, as the window manager stacks them.
std::vector<::Window> stacking(const XSession& x) {
  // Empty when the window manager keeps no such list; hand_focus and covered then have no windows
  // to judge.
  const auto listed = x.items(x.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW, kMostWindows);
  return {listed.begin(), listed.end()};
}

// Signal 0 only probes; EPERM means the process exists but belongs to another user.
bool still_runs(int64_t pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

void forget_on_unrealize() {
  // An emission hook on unrealize sees every widget in the process, so the callback keeps only
  // GtkWindows.
  g_signal_add_emission_hook(
      g_signal_lookup("unrealize", GTK_TYPE_WIDGET), 0,
      [](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
        GObject* instance = G_OBJECT(g_value_get_object(&values[0]));
        if (GTK_IS_WINDOW(instance)) motion::forget(GTK_WINDOW(instance));
        return TRUE;  // stays installed
      },
      nullptr, nullptr);
}

}  // namespace

void setup(GtkWindow* window) {
  main_thread::assert_current("native::setup");
  // A null window neither installs the hook nor uses up the once-only setup.
  if (window == nullptr || setup_done.exchange(true)) return;
  forget_on_unrealize();
}

void present(GtkWindow* window) {
  main_thread::assert_current("native::present");
  if (window == nullptr) return;
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  // On X11 the request carries the server's current time, so that focus-stealing prevention takes
  // it as recent; other backends use GTK's plain present.
  if (native != nullptr && GDK_IS_X11_WINDOW(native)) gtk_window_present_with_time(window, gdk_x11_get_server_time(native));
  else gtk_window_present(window);
}

bool hand_focus(Program& app) {
  main_thread::assert_current("native::hand_focus");
  XSession x;
  // Nothing is handed on when X is unavailable or no web view of ours has the focus.
  if (!x || !app.windows || app.windows->focused_view() == nullptr) return false;
  const auto bottom_first = stacking(x);
  std::vector<DesktopWindow> front_first;
  // The stacking list is reversed to front first, and focus_target receives our pid and a liveness
  // check to judge it by.
  for (auto it = bottom_first.rbegin(); it != bottom_first.rend(); ++it) front_first.push_back(describe(x, *it));
  auto target = quillet::windows::desktop::focus_target(front_first, getpid(), still_runs);
  if (!target) return false;

  // Per EWMH, a _NET_ACTIVE_WINDOW client message sent to the root asks the window manager to
  // activate the target.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<::Window>(*target);
  event.xclient.message_type = x.atom("_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // from an application
  GdkWindow* ours = nullptr;
  // The active window of ours, if there is one, supplies the timestamp and the requestor's
  // currently active window; without one they are CurrentTime and 0.
  for (const auto& label : app.windows->labels())
    if (GtkWindow* window = app.windows->window(label); window != nullptr && gtk_window_is_active(window))
      ours = gtk_widget_get_window(GTK_WIDGET(window));
  event.xclient.data.l[1] = ours != nullptr && GDK_IS_X11_WINDOW(ours) ? gdk_x11_get_server_time(ours) : CurrentTime;
  event.xclient.data.l[2] = ours != nullptr && GDK_IS_X11_WINDOW(ours) ? GDK_WINDOW_XID(ours) : 0;
  // With these masks the message reaches the window manager, which selects substructure
  // redirection on the root.
  const bool sent = XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                               &event) != 0;
  // Flushed so that the message leaves now and does not wait for some later request.
  XFlush(x.display());
  return sent;
}

bool covered(GtkWindow* window) {
  main_thread::assert_current("native::covered");
  if (window == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window))) return false;
  XSession x;
  const ::Window ours = xid_of(window);
  if (!x || ours == 0) return false;
  const auto bottom_first = stacking(x);
  auto at = std::find(bottom_first.begin(), bottom_first.end(), ours);
  if (at == bottom_first.end()) return false;  // not managed (yet): nothing known
  auto bounds = bounds_of(x, ours);
  if (!bounds) return false;
  std::vector<DesktopWindow> above;
  // Only the windows stacked above ours are described and passed on with our pid, and the shared
  // rule decides the coverage.
  for (auto it = std::next(at); it != bottom_first.end(); ++it) above.push_back(describe(x, *it));
  return quillet::windows::desktop::covered(*bounds, above, getpid());
}

void paste_into_focus(Program& app) {
  main_thread::assert_current("native::paste_into_focus");
  if (!app.windows) return;
  if (WebKitWebView* view = app.windows->focused_view())
    webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
}

}  // namespace quillet::shell::native
