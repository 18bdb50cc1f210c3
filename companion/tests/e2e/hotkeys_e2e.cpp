// Hotkeys for the whole desktop under a private X server: presses and
// releases typed through XTEST reach the handler once each, with or without
// Num Lock and Caps Lock on, and a combination another client holds is refused.
#include "shell/global_keys.h"
#include "shell/main_thread.h"
#include "support/keyboard.h"
#include "support/session.h"
#include "support/status_watcher.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

using namespace quillet;
using namespace std::chrono_literals;

namespace {

struct Heard {
  std::string hotkey;
  bool pressed;
  friend bool operator==(const Heard&, const Heard&) = default;
};

class Hotkeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session = new e2e::Session();
    ASSERT_TRUE(session->ready());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    shell::main_thread::adopt();
    shell::global_keys::start([](const hotkey::Hotkey& h, bool pressed) {
      heard.push_back({hotkey::canonical(h), pressed});
    });
  }
  static void TearDownTestSuite() { delete session; }
  void SetUp() override { heard.clear(); }

  static bool heard_count(size_t n) {
    return e2e::spin_until([n] { return heard.size() >= n; }, 5s);
  }

  static inline e2e::Session* session = nullptr;
  static inline std::vector<Heard> heard;
};

const std::vector<std::string> kMain = {"Alt_L", "Shift_L", "space"};

}  // namespace

TEST_F(Hotkeys, PressAndReleaseAreEachHeardOnceWhateverTheLockKeys) {
  const hotkey::Hotkey main = *hotkey::parse("alt+shift+Space");
  ASSERT_TRUE(shell::global_keys::grab(main));
  e2e::Keyboard keyboard;
  ASSERT_TRUE(keyboard.ready());

  keyboard.press(kMain);
  ASSERT_TRUE(heard_count(1));
  keyboard.release(kMain);
  ASSERT_TRUE(heard_count(2));
  EXPECT_EQ(heard, (std::vector<Heard>{{"shift+alt+Space", true}, {"shift+alt+Space", false}}));

  // Num Lock and Caps Lock on: the variants of the grab still catch it.
  keyboard.tap({"Num_Lock"});
  keyboard.tap({"Caps_Lock"});
  heard.clear();
  keyboard.tap(kMain);
  EXPECT_TRUE(heard_count(2)) << "not heard with the lock keys on";
  keyboard.tap({"Num_Lock"});
  keyboard.tap({"Caps_Lock"});

  // Another combination on the same key is not ours; after release the grab is gone.
  heard.clear();
  keyboard.tap({"Control_L", "space"});
  shell::global_keys::release(main);
  keyboard.tap(kMain);
  e2e::spin_until([] { return false; }, 300ms);
  EXPECT_TRUE(heard.empty());
}

TEST_F(Hotkeys, ACombinationHeldByAnotherClientIsTaken) {
  e2e::Keyboard other;
  ASSERT_TRUE(other.grab("k", e2e::kControlMask | e2e::kAltMask));
  auto taken = shell::global_keys::grab(*hotkey::parse("ctrl+alt+K"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "hotkey_taken");
  // A free one on the same key is ours.
  EXPECT_TRUE(shell::global_keys::grab(*hotkey::parse("ctrl+shift+K")));
}

TEST_F(Hotkeys, AKeyLetGoAfterItsModifiersEndsThePressAndOwnWindowsKeepTheirKeys) {
  const hotkey::Hotkey compose = *hotkey::parse("ctrl+alt+N");
  ASSERT_TRUE(shell::global_keys::grab(compose));
  e2e::Keyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  const std::vector<std::string> keys = {"Control_L", "Alt_L", "n"};

  // Modifiers up first: the key's release carries other modifiers and still ends the press.
  keyboard.press(keys);
  keyboard.release({"n", "Alt_L", "Control_L"});  // let go in reverse: Control, Alt, then N
  ASSERT_TRUE(heard_count(2));
  EXPECT_EQ(heard, (std::vector<Heard>{{"control+alt+KeyN", true}, {"control+alt+KeyN", false}}));
  EXPECT_NE(shell::global_keys::last_press_time(), 0u);

  // The key alone, and the key typed with the combination's modifiers into a
  // window of this program before the combination was ours, are not hotkey events.
  heard.clear();
  shell::global_keys::release(compose);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  ASSERT_TRUE(e2e::spin_until([&] { return gtk_widget_get_mapped(window); }, 5s));
  gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
  bool released_in_window = false;
  g_signal_connect(window, "key-release-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer seen) -> gboolean {
    *static_cast<bool*>(seen) = true;
    return FALSE;
  }), &released_in_window);
  keyboard.press(keys);
  ASSERT_TRUE(shell::global_keys::grab(compose));  // taken while the keys are down
  keyboard.release(keys);
  keyboard.tap({"n"});
  EXPECT_TRUE(e2e::spin_until([&] { return released_in_window; }, 2s)) << "the window's key release was taken";
  EXPECT_TRUE(heard.empty());
  gtk_widget_destroy(window);
  shell::global_keys::release(compose);
}
