// The popover's side panel through a real web view under a private X server:
// "open" grants room and covers the page with a still image of itself, "go"
// lifts the cover and widens the window, "shut" narrows it under a new cover
// that "unveil", or its own timer, takes away; calls from other windows or
// with other steps are refused.
#include "shell/program.h"
#include "shell/side_glide.h"
#include "shell/side_panel.h"
#include "support/page.h"
#include "support/session.h"
#include "support/window_program.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace std::chrono_literals;
using e2e::spin_until;
using json::Value;

namespace {

class SidePanelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session = new e2e::Session();
    ASSERT_TRUE(session->ready());
    app = e2e::window_program(session->home() + "/data/app");
    ASSERT_NE(app, nullptr);
    shell::side_glide::register_command(*app);
    // The popover as the program builds it: shown, its web view in an overlay.
    gtk_widget_destroy(GTK_WIDGET(app->windows->window("popover")));
    shell::WindowOptions options;
    options.width = 320;
    options.height = 480;
    options.decorated = false;
    options.overlay = true;
    app->windows->open("popover", "/popover.html", options);
    app->windows->open("note-x", "/note.html", {});
    ASSERT_TRUE(e2e::page_loaded(*app, "popover") && e2e::page_loaded(*app, "note-x"));
  }

  static Value glide(const std::string& step, double need, const std::string& from = "popover") {
    return e2e::invoke(app->windows->view(from), "main_side_glide",
                       "{step: '" + step + "', need: " + std::to_string(need) + "}");
  }
  static int width() {
    int width = 0, height = 0;
    gtk_window_get_size(app->windows->window("popover"), &width, &height);
    return width;
  }
  static bool width_becomes(int expected) { return spin_until([&] { return width() == expected; }, 5s); }

  static inline e2e::Session* session = nullptr;
  static inline shell::Program* app = nullptr;  // lives for the process, as in the program
};

TEST_F(SidePanelTest, OpenGoShutAndUnveilWidenAndNarrowThePopoverUnderAVeilThatEveryLiftTakesAway) {
  ASSERT_TRUE(width_becomes(320));
  EXPECT_EQ(glide("open", 120), (Value{{"ok", 120.0}}));
  EXPECT_TRUE(shell::side::veiled());
  EXPECT_EQ(width(), 320);  // the window waits for "go"

  EXPECT_EQ(glide("go", 0), (Value{{"ok", 0.0}}));
  EXPECT_FALSE(shell::side::veiled());
  EXPECT_TRUE(width_becomes(440));
  EXPECT_EQ(app->side_grown.load(), 120);

  // "shut" gives back what "go" took, whatever its need, under a new veil.
  EXPECT_EQ(glide("shut", 7), (Value{{"ok", 120.0}}));
  EXPECT_TRUE(shell::side::veiled());
  EXPECT_TRUE(width_becomes(320));
  EXPECT_EQ(glide("unveil", 0), (Value{{"ok", 0.0}}));
  EXPECT_FALSE(shell::side::veiled());
  EXPECT_EQ(glide("shut", 50), (Value{{"ok", 0.0}}));  // nothing left to give back
  EXPECT_EQ(width(), 320);

  // A veil that nobody lifts goes by itself.
  EXPECT_EQ(glide("open", 7.5), (Value{{"ok", 8.0}}));
  EXPECT_TRUE(shell::side::veiled());
  EXPECT_TRUE(spin_until([] { return !shell::side::veiled(); }, 5s));
  EXPECT_EQ(glide("go", 0), (Value{{"ok", 0.0}}));
  EXPECT_TRUE(width_becomes(328));
  EXPECT_EQ(glide("shut", 0), (Value{{"ok", 8.0}}));
  EXPECT_TRUE(width_becomes(320));
}

TEST_F(SidePanelTest, OtherWindowsAndOtherStepsAreRefused) {
  const Value refused{{"err", {{"kind", "internal"}, {"message", "invalid side glide"}}}};
  EXPECT_EQ(glide("open", 40, "note-x"), refused);
  EXPECT_EQ(glide("close", 40), refused);
  EXPECT_FALSE(shell::side::veiled());
}

}  // namespace
