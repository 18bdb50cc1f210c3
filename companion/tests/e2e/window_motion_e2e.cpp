// Window motion and the desktop's other windows under a private X server
// with a window manager (openbox): windows fade in as they show, glide and
// zoom to their frames and back, pinned windows stay above on every desktop,
// a window of another process over ours counts as covering it, the focus
// goes to another program's window on request, and a paste lands in the
// focused page.
#include "shell/main_thread.h"
#include "shell/motion.h"
#include "shell/native.h"
#include "shell/popover.h"
#include "shell/program.h"
#include "shell/window_ops.h"
#include "support/page.h"
#include "support/session.h"
#include "support/window_program.h"

#include <gtest/gtest.h>
// After GoogleTest, whose own names Xlib's macros (None) would replace.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <memory>
#include <string>
#include <vector>

using namespace quillet;
using namespace std::chrono_literals;
using e2e::spin_until;
using json::Value;
using shell::motion::Frame;

namespace {

const Value kNull = Value{{"ok", nullptr}};

// A window of another process, at a place of its choosing, until it is dropped.
struct ForeignWindow {
  ForeignWindow(int x, int y, int width, int height, const std::string& title, const std::string& opacity = "")
      : process(QUILLET_FOREIGN_WINDOW_PATH, {},
                opacity.empty() ? std::vector<std::string>{std::to_string(x), std::to_string(y), std::to_string(width),
                                                           std::to_string(height), title}
                                : std::vector<std::string>{std::to_string(x), std::to_string(y), std::to_string(width),
                                                           std::to_string(height), title, opacity}) {
    if (auto line = process.wait_for_line("mapped ", 10s)) id = std::stoul(line->substr(line->find("mapped ") + 7));
  }
  e2e::Process process;
  unsigned long id = 0;
};

Display* xdisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

std::vector<unsigned long> root_items(const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  Display* x = xdisplay();
  if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, name, False), 0, 4096, False, type, &actual, &format,
                         &count, &after, &data) == Success && data != nullptr && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    out.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

bool managed(unsigned long id) {
  const auto listed = root_items("_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  return std::find(listed.begin(), listed.end(), id) != listed.end();
}

unsigned long active_window() {
  auto active = root_items("_NET_ACTIVE_WINDOW", XA_WINDOW);
  return active.empty() ? 0 : active.front();
}

bool has(const std::vector<std::string>& states, const std::string& state) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

class WindowMotion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session = new e2e::Session();
    ASSERT_TRUE(session->ready());
    ASSERT_TRUE(session->start_window_manager()) << "openbox did not start";
    app = e2e::window_program(session->home() + "/data/app");
    ASSERT_NE(app, nullptr);
  }

  // A tag window of its own workspace, shown and holding the focus.
  static GtkWindow* shown_window(const std::string& tag) {
    EXPECT_EQ(e2e::invoke(app->windows->view("popover"), "open_tag_window",
                          "{tag: '" + tag + "', workspace: 'w-motion'}"),
              kNull);
    auto label = app->pool->tag_window(tag);
    if (!label || !e2e::page_loaded(*app, *label)) return nullptr;
    EXPECT_EQ(e2e::invoke(app->windows->view(*label), "window_ready"), kNull);
    GtkWindow* window = app->windows->window(*label);
    EXPECT_TRUE(spin_until([&] { return gtk_window_is_active(window) && !shell::motion::probe(window).fading_to; }, 10s));
    return window;
  }

  static std::string label_of(GtkWindow* window) {
    for (const auto& label : app->windows->labels())
      if (app->windows->window(label) == window) return label;
    return "";
  }

  // Waits until the window manager has put the window where it stays.
  static Frame settled(GtkWindow* window) {
    Frame last = shell::motion::frame_of(window);
    for (int same = 0; same < 5;) {
      spin_until([] { return false; }, 40ms);
      const Frame now = shell::motion::frame_of(window);
      same = now == last ? same + 1 : 0;
      last = now;
    }
    return last;
  }

  static inline e2e::Session* session = nullptr;
  static inline shell::Program* app = nullptr;
};

TEST_F(WindowMotion, AShownWindowFadesInAndAPaintedNoteHearsItWasRevealed) {
  GtkWindow* window = shown_window("fade");
  ASSERT_NE(window, nullptr);
  const std::string label = label_of(window);
  gtk_widget_hide(GTK_WIDGET(window));
  shell::windows::show(*app, label);
  // Transparent at once, on its way to opaque; opaque when the fade is over.
  auto probe = shell::motion::probe(window);
  EXPECT_EQ(probe.alpha, 0);
  EXPECT_EQ(probe.fading_to, 1.0);
  EXPECT_TRUE(spin_until([&] { return shell::motion::probe(window).alpha == 1 && !shell::motion::probe(window).fading_to; }, 5s));

  // Reduced motion is the desktop's setting as it stands at each call.
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
  EXPECT_TRUE(shell::motion::reduce_motion());
  g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
  EXPECT_FALSE(shell::motion::reduce_motion());

  EXPECT_EQ(e2e::invoke(app->windows->view("popover"), "open_note_window", "{id: 'shown', workspace: 'w-motion'}"), kNull);
  ASSERT_TRUE(e2e::page_loaded(*app, "note-shown"));
  e2e::page_eval(app->windows->view("note-shown"),
                 "window.heard = []; window.__QUILLET__.listen('revealed', (e) => window.heard.push(e.payload)); return 1;");
  EXPECT_EQ(e2e::invoke(app->windows->view("note-shown"), "note_window_reveal"), kNull);
  EXPECT_TRUE(spin_until([] { return e2e::page_eval(app->windows->view("note-shown"), "return window.heard;") == "[null]"; }, 5s))
      << e2e::page_eval(app->windows->view("note-shown"), "return window.heard;");
}

TEST_F(WindowMotion, GlidesReachTheirTargetAndASecondRequestForItChangesNothing) {
  GtkWindow* window = shown_window("glide");
  ASSERT_NE(window, nullptr);
  settled(window);
  const Frame target{200, 150, 520, 340};
  int first_done = 0, second_done = 0;
  shell::motion::glide(window, target, true, 0.2, [&] { ++first_done; });
  EXPECT_EQ(shell::motion::probe(window).gliding_to, target);
  shell::motion::glide(window, {200.3, 150.3, 520.3, 339.7}, true, 0.2, [&] { ++second_done; });
  EXPECT_EQ(shell::motion::probe(window).gliding_to, target);
  EXPECT_TRUE(spin_until([&] { return first_done == 1 && shell::motion::frame_of(window) == target; }, 5s))
      << shell::motion::frame_of(window).x << "," << shell::motion::frame_of(window).y;
  EXPECT_EQ(second_done, 0);

  // Without animation the frame is taken at once and the action runs before the call returns.
  const Frame elsewhere{260, 180, 480, 300};
  shell::motion::glide(window, elsewhere, false, 0.2, [&] { ++second_done; });
  EXPECT_EQ(second_done, 1);
  EXPECT_TRUE(spin_until([&] { return shell::motion::frame_of(window) == elsewhere; }, 5s));
}

TEST_F(WindowMotion, ZoomingANoteAndZoomingBackReturnsItToItsExactFrame) {
  EXPECT_EQ(e2e::invoke(app->windows->view("popover"), "open_note_window", "{id: 'zoom', workspace: 'w-motion'}"), kNull);
  ASSERT_TRUE(e2e::page_loaded(*app, "note-zoom"));
  WebKitWebView* view = app->windows->view("note-zoom");
  GtkWindow* window = app->windows->window("note-zoom");
  EXPECT_EQ(e2e::invoke(view, "note_window_reveal"), kNull);
  ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(window); }, 10s));
  shell::motion::glide(window, {130, 90, 500, 330}, false, 0);
  const Frame before = settled(window);

  EXPECT_EQ(e2e::invoke(view, "note_window_zoom"), (Value{{"ok", false}}));
  EXPECT_EQ(e2e::invoke(view, "note_window_zoom", "{zoomed: true}"), (Value{{"ok", true}}));
  EXPECT_EQ(e2e::invoke(view, "note_window_zoom"), (Value{{"ok", true}}));
  // The whole work area of Xvfb's one screen, the window manager's frame included.
  EXPECT_TRUE(spin_until([&] {
    const Frame now = shell::motion::frame_of(window);
    return now.x == 0 && now.y == 0 && now.width > 1200;
  }, 5s));
  EXPECT_EQ(e2e::invoke(view, "note_window_zoom", "{zoomed: false}"), (Value{{"ok", false}}));
  EXPECT_TRUE(spin_until([&] { return shell::motion::frame_of(window) == before; }, 5s));

  // Maximised by the window manager, the page's zoom back restores it there.
  gtk_window_maximize(window);
  ASSERT_TRUE(spin_until([&] { return gtk_window_is_maximized(window); }, 5s));
  EXPECT_EQ(e2e::invoke(view, "note_window_zoom"), (Value{{"ok", true}}));
  EXPECT_EQ(e2e::invoke(view, "note_window_zoom", "{zoomed: false}"), (Value{{"ok", false}}));
  EXPECT_TRUE(spin_until([&] { return !gtk_window_is_maximized(window); }, 5s));
  EXPECT_EQ(e2e::invoke(view, "note_window_zoom"), (Value{{"ok", false}}));
}

TEST_F(WindowMotion, APinnedWindowStaysAboveOnEveryDesktop) {
  GtkWindow* window = shown_window("pin");
  ASSERT_NE(window, nullptr);
  WebKitWebView* view = app->windows->view(label_of(window));
  const unsigned long id = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
  auto pinned = [&] {
    auto states = e2e::window_states(id);
    return has(states, "_NET_WM_STATE_ABOVE") && (has(states, "_NET_WM_STATE_STICKY") || has(states, e2e::kEveryDesktop));
  };
  auto loose = [&] {
    auto states = e2e::window_states(id);
    return !has(states, "_NET_WM_STATE_ABOVE") && !has(states, "_NET_WM_STATE_STICKY") && !has(states, e2e::kEveryDesktop);
  };
  EXPECT_EQ(e2e::invoke(view, "window_pin", "{pinned: true}"), (Value{{"ok", true}}));
  EXPECT_TRUE(spin_until(pinned, 5s));
  EXPECT_EQ(e2e::invoke(view, "window_pin", "{pinned: false}"), (Value{{"ok", false}}));
  EXPECT_TRUE(spin_until(loose, 5s));
}

TEST_F(WindowMotion, AWindowOfAnotherProcessOverOursCoversIt) {
  GtkWindow* window = shown_window("cover");
  ASSERT_NE(window, nullptr);
  shell::motion::glide(window, {300, 200, 400, 300}, false, 0);
  settled(window);
  EXPECT_FALSE(shell::native::covered(window));
  struct Case {
    const char* what;
    int x, y, width, height;
    const char* opacity;
    bool covers;
  } cases[] = {
      {"the whole screen", 0, 0, 1280, 800, "", true},
      {"its left half", 0, 0, 480, 800, "", false},
      {"the whole screen, fully transparent", 0, 0, 1280, 800, "0", false},
  };
  for (const auto& c : cases) {
    ForeignWindow other(c.x, c.y, c.width, c.height, c.what, c.opacity);
    ASSERT_NE(other.id, 0u) << c.what;
    ASSERT_TRUE(spin_until([&] { return managed(other.id); }, 5s)) << c.what;
    if (c.covers) EXPECT_TRUE(spin_until([&] { return shell::native::covered(window); }, 5s)) << c.what;
    else {
      settled(window);
      EXPECT_FALSE(shell::native::covered(window)) << c.what;
    }
  }
  // The covering windows are gone.
  EXPECT_TRUE(spin_until([&] { return !shell::native::covered(window); }, 5s));
}

TEST_F(WindowMotion, TheFocusGoesToTheFrontWindowOfAnotherProgram) {
  ForeignWindow other(0, 0, 300, 200, "behind");
  ASSERT_NE(other.id, 0u);
  ASSERT_TRUE(spin_until([&] { return managed(other.id); }, 5s));
  GtkWindow* window = shown_window("focus");
  ASSERT_NE(window, nullptr);
  const ::Window ours = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
  ASSERT_TRUE(spin_until([&] { return active_window() == ours; }, 5s));
  EXPECT_TRUE(shell::native::hand_focus(*app));
  EXPECT_TRUE(spin_until([&] { return active_window() == other.id; }, 5s));
  // None of ours has the focus now: there is nothing to hand over.
  EXPECT_TRUE(spin_until([&] { return !gtk_window_is_active(window); }, 5s));
  EXPECT_FALSE(shell::native::hand_focus(*app));
}

TEST_F(WindowMotion, APasteLandsInTheFocusedPage) {
  GtkWindow* window = shown_window("paste");
  ASSERT_NE(window, nullptr);
  WebKitWebView* view = app->windows->view(label_of(window));
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "pasted words", -1);
  e2e::page_eval(view,
                 "const field = document.createElement('textarea'); field.id = 'paste-here';"
                 "document.body.prepend(field); field.focus(); return document.activeElement === field;");
  {
    // While another program has the focus, none of ours pastes.
    ForeignWindow other(0, 0, 300, 200, "focused elsewhere");
    ASSERT_NE(other.id, 0u);
    ASSERT_TRUE(spin_until([&] { return !gtk_window_is_active(window); }, 5s));
    EXPECT_EQ(e2e::invoke(view, "paste_into_focus"), kNull);
  }
  shell::native::present(window);
  ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(window); }, 5s));
  EXPECT_EQ(e2e::invoke(view, "paste_into_focus"), kNull);
  // Pasted once: the paste asked for without the focus never landed.
  EXPECT_TRUE(spin_until([&] {
    return e2e::page_eval(view, "return document.getElementById('paste-here').value;") == "\"pasted words\"";
  }, 5s)) << e2e::page_eval(view, "return document.getElementById('paste-here').value;");
}

TEST_F(WindowMotion, AShortcutHidesItsFocusedWindowAndShowsItAgain) {
  GtkWindow* window = shown_window("toggle");
  ASSERT_NE(window, nullptr);
  const std::string label = label_of(window);
  shell::windows::toggle(*app, label);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
  {
    std::lock_guard lock(app->book.toggled_lock);
    EXPECT_EQ(std::count(app->book.toggled.begin(), app->book.toggled.end(), label), 1);
  }
  shell::windows::toggle(*app, label);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
  EXPECT_TRUE(spin_until([&] { return gtk_window_is_active(window); }, 5s));
  {
    std::lock_guard lock(app->book.toggled_lock);
    EXPECT_EQ(std::count(app->book.toggled.begin(), app->book.toggled.end(), label), 0);
  }

  // Hidden without the shortcut: a window parked off the screen comes back;
  // one that is neither parked nor minimised is left to its page.
  gtk_widget_hide(GTK_WIDGET(window));
  shell::windows::toggle(*app, label);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
  app->presence->park(label);
  shell::windows::toggle(*app, label);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
  EXPECT_FALSE(app->presence->is_parked(label));
}

// The popover's fallback reveal belongs to the show that started it: shown,
// hidden and shown again before the first show's fallback fires, the popover
// waits for the second show's own reveal.
TEST_F(WindowMotion, APopoverFallbackRevealsOnlyItsOwnShow) {
  GtkWindow* popover = app->windows->window("popover");
  ASSERT_NE(popover, nullptr);
  ASSERT_FALSE(gtk_widget_get_visible(GTK_WIDGET(popover)));
  ASSERT_TRUE(shell::popover::show(*app));
  // Scheduled with the first show's fallback and so run right after it, and
  // before the second show's, which is scheduled later with the same delay.
  struct Seen {
    bool ran = false;
    std::optional<double> fading_to;
    double alpha = -1;
  } seen;
  g_timeout_add(250, [](gpointer data) -> gboolean {
    auto* s = static_cast<Seen*>(data);
    auto probe = shell::motion::probe(app->windows->window("popover"));
    *s = Seen{true, probe.fading_to, probe.alpha};
    return G_SOURCE_REMOVE;
  }, &seen);
  ASSERT_TRUE(shell::popover::hide(*app));
  ASSERT_TRUE(spin_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(popover)); }, 5s));
  ASSERT_FALSE(seen.ran);
  ASSERT_TRUE(shell::popover::show(*app));
  ASSERT_TRUE(spin_until([&] { return seen.ran; }, 5s));
  EXPECT_EQ(seen.alpha, 0);
  EXPECT_EQ(seen.fading_to, std::nullopt);
  // Its own fallback reveals it.
  EXPECT_TRUE(spin_until([&] { return shell::motion::probe(popover).alpha == 1; }, 5s));
  ASSERT_TRUE(shell::popover::hide(*app));
  EXPECT_TRUE(spin_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(popover)); }, 5s));
}

}  // namespace
