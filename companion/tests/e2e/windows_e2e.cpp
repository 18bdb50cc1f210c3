// The interface windows through real web views under a private X server:
// pages open note, tag, topic, compose and settings windows, windows show on
// their page's word, are sized within their limits and kept on top, and a
// ready spare window takes the next note.
#include "pages/assets.h"
#include "commands/events.h"
#include "pages/policy.h"
#include "recording/meetings.h"
#include "shell/main_thread.h"
#include "shell/pool_shell.h"
#include "shell/program.h"
#include "shell/schemes.h"
#include "shell/window_commands.h"
#include "shell/window_ops.h"
#include "support/page.h"
#include "support/session.h"
#include "support/window_program.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillet;
using namespace std::chrono_literals;
using e2e::spin_until;
using json::Value;

namespace {

class WindowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session = new e2e::Session();
    ASSERT_TRUE(session->ready());
    app = e2e::window_program(session->home() + "/data/app");
    ASSERT_NE(app, nullptr);
  }

  static bool loaded(const std::string& label) { return e2e::page_loaded(*app, label); }
  static bool visible(const std::string& label) {
    GtkWindow* window = app->windows->window(label);
    return window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
  }
  static Value invoke(const std::string& label, const std::string& command, const std::string& args = "{}") {
    return e2e::invoke(app->windows->view(label), command, args);
  }
  static std::string uri(const std::string& label) { return webkit_web_view_get_uri(app->windows->view(label)); }
  static std::size_t window_count() { return app->windows->labels().size(); }

  static inline e2e::Session* session = nullptr;
  static inline shell::Program* app = nullptr;  // lives for the process, as in the program
};

const Value kNull = Value{{"ok", nullptr}};

TEST_F(WindowsTest, NoteWindowsOpenHiddenShowOnRevealAndAreFocusedInsteadOfOpenedTwice) {
  EXPECT_EQ(invoke("popover", "open_note_window", "{id: 'ab/c.d', workspace: ''}"), kNull);
  ASSERT_TRUE(loaded("note-abcd"));
  EXPECT_EQ(uri("note-abcd"), "quillet://app/note.html?id=ab%2Fc.d&workspace=personal");
  // Only note windows reveal themselves; once shown, a second reveal changes nothing.
  EXPECT_EQ(invoke("popover", "note_window_reveal"), kNull);
  EXPECT_EQ(invoke("note-abcd", "note_window_reveal", "{phases: [['paint', 12]]}"), kNull);
  EXPECT_TRUE(visible("note-abcd"));
  EXPECT_EQ(invoke("note-abcd", "note_window_reveal"), kNull);

  const std::size_t count = window_count();
  EXPECT_EQ(invoke("popover", "open_note_window", "{id: 'ab/c.d', edit: true, workspace: ''}"), kNull);
  EXPECT_EQ(window_count(), count);

  // "abcd" filters to the same label: it gets a window of its own.
  EXPECT_EQ(invoke("popover", "open_note_window", "{id: 'abcd', workspace: 'w9'}"), kNull);
  EXPECT_EQ(window_count(), count + 1);
  auto label = app->pool->note_window("abcd");
  ASSERT_TRUE(label);
  EXPECT_NE(*label, "note-abcd");
  ASSERT_TRUE(loaded(*label));
  EXPECT_EQ(uri(*label), "quillet://app/note.html?id=abcd&workspace=w9");
  // Without a word from its page the window shows itself after its fallback.
  EXPECT_TRUE(spin_until([&] { return visible(*label); }, 5s));
}

TEST_F(WindowsTest, TagAndTopicWindowsShowWhenTheirPageIsReady) {
  EXPECT_EQ(invoke("popover", "open_tag_window", "{tag: '   '}"),
            (Value{{"err", {{"kind", "internal"}, {"message", "empty tag"}}}}));
  EXPECT_EQ(invoke("popover", "open_topic_window", "{title: ''}"),
            (Value{{"err", {{"kind", "internal"}, {"message", "empty topic title"}}}}));

  EXPECT_EQ(invoke("popover", "open_tag_window", "{tag: ' Ab ', workspace: 'personal'}"), kNull);
  ASSERT_TRUE(loaded("tag-4162"));
  EXPECT_EQ(uri("tag-4162"), "quillet://app/topic.html?tag=Ab&workspace=personal");
  EXPECT_EQ(invoke("tag-4162", "window_ready"), kNull);
  EXPECT_TRUE(visible("tag-4162"));
  // The tag page cannot size itself as a note.
  EXPECT_EQ(invoke("tag-4162", "note_window_size", "{width: 500, height: 500, initial: false}"),
            (Value{{"err", {{"kind", "internal"}, {"message", "invalid note window size"}}}}));

  EXPECT_EQ(invoke("popover", "open_topic_window", "{title: 'Q3'}"), kNull);
  ASSERT_TRUE(loaded("topic-5133"));
  EXPECT_TRUE(spin_until([] { return visible("topic-5133"); }, 3s));  // the readiness fallback

  // Each window bears the title its page gives itself.
  auto title = [](const std::string& label) { return std::string(gtk_window_get_title(app->windows->window(label))); };
  EXPECT_TRUE(spin_until([&] { return title("tag-4162") == "#Ab \u2014 Quillet"; }, 5s)) << title("tag-4162");
  EXPECT_TRUE(spin_until([&] { return title("topic-5133") == "Q3 \u2014 Quillet"; }, 5s)) << title("topic-5133");
}

TEST_F(WindowsTest, WindowsWithoutATitleOfTheirPagesAreTitledInTheInterfaceLanguage) {
  auto title = [](const std::string& label) { return std::string(gtk_window_get_title(app->windows->window(label))); };
  EXPECT_EQ(invoke("popover", "open_settings_window"), kNull);
  ASSERT_TRUE(loaded("settings"));
  EXPECT_EQ(title("settings"), "Settings");
  app->state->with_settings([](settings::Settings& s) { s.ui_language = "de"; });
  shell::windows::retitle(*app);
  EXPECT_EQ(title("settings"), "Einstellungen");
  app->state->with_settings([](settings::Settings& s) { s.ui_language = "en"; });
  shell::windows::retitle(*app);
  EXPECT_EQ(title("settings"), "Settings");
  app->windows->request_close("settings");
}

TEST_F(WindowsTest, WindowsAreSizedWithinTheirLimitsAndKeptOnTopOnRequest) {
  EXPECT_EQ(invoke("popover", "open_note_window", "{id: 'size', workspace: ''}"), kNull);
  ASSERT_TRUE(loaded("note-size"));
  EXPECT_EQ(invoke("note-size", "note_window_reveal"), kNull);
  // An initial size applies only before the window shows.
  EXPECT_EQ(invoke("note-size", "note_window_size", "{width: 10, height: 10, initial: true}"),
            (Value{{"ok", false}}));
  EXPECT_EQ(invoke("note-size", "note_window_size", "{width: 10, height: 10, initial: false}"),
            (Value{{"ok", true}}));
  int width = 0, height = 0;
  spin_until([&] {
    gtk_window_get_size(app->windows->window("note-size"), &width, &height);
    return width == 380 && height == 260;
  }, 5s);
  EXPECT_EQ(width, 380);
  EXPECT_EQ(height, 260);
  EXPECT_EQ(invoke("note-size", "note_window_area"), (Value{{"ok", {1280, 800}}}));  // Xvfb's one screen, no panels

  EXPECT_EQ(invoke("note-size", "window_pin"), (Value{{"ok", false}}));
  e2e::page_eval(app->windows->view("note-size"),
                 "window.pins = []; window.__QUILLET__.listen('window-pinned', (e) => window.pins.push(e.payload)); return 1;");
  EXPECT_EQ(invoke("note-size", "window_pin", "{pinned: true}"), (Value{{"ok", true}}));
  EXPECT_EQ(invoke("note-size", "window_pin"), (Value{{"ok", true}}));
  EXPECT_TRUE(spin_until([] { return e2e::page_eval(app->windows->view("note-size"), "return window.pins;") == "[true]"; }, 5s));

  EXPECT_EQ(invoke("popover", "open_settings_window"), kNull);
  ASSERT_TRUE(loaded("settings"));
  EXPECT_EQ(invoke("settings", "settings_fit", "{height: 100}"), kNull);
  EXPECT_TRUE(visible("settings"));
  spin_until([&] {
    gtk_window_get_size(app->windows->window("settings"), &width, &height);
    return height == 200;
  }, 5s);
  EXPECT_EQ(height, 200);

  EXPECT_EQ(invoke("popover", "open_web", "{path: 'elsewhere'}"),
            (Value{{"err", {{"kind", "internal"}, {"message", "the path must begin with \"/\", \"?\" or \"#\""}}}}));
}

// The windows of the next two tests belong to other workspaces than the
// current one, so that they are built at once and the pool schedules no
// spare that could still be waiting when the spare test resets it.
TEST_F(WindowsTest, APageClosingItselfClosesItsWindowAsTheCloseButtonDoes) {
  auto closed_count = [] { return app->presence->closed().size(); };
  EXPECT_EQ(invoke("popover", "open_compose_window", "{text: 'draft', workspace: 'w-close'}"), kNull);
  const auto compose = app->pool->compose_window();
  ASSERT_TRUE(compose);
  ASSERT_TRUE(loaded(*compose));
  e2e::page_eval(app->windows->view(*compose), "window.close(); return 1;");
  EXPECT_TRUE(spin_until([&] { return !app->windows->exists(*compose); }, 5s));
  EXPECT_EQ(app->pool->compose_window(), std::nullopt);  // the next one is a new window

  // A tag window that closes itself is remembered for reopening, as one closed by hand.
  const std::size_t closed = closed_count();
  EXPECT_EQ(invoke("popover", "open_tag_window", "{tag: 'gone', workspace: 'w-close'}"), kNull);
  const auto tag = app->pool->tag_window("gone");
  ASSERT_TRUE(tag);
  ASSERT_TRUE(loaded(*tag));
  e2e::page_eval(app->windows->view(*tag), "window.close(); return 1;");
  EXPECT_TRUE(spin_until([&] { return !app->windows->exists(*tag); }, 5s));
  EXPECT_EQ(app->pool->tag_window("gone"), std::nullopt);
  EXPECT_EQ(closed_count(), closed + 1);
}

// A meeting's note opened by its shortcut shows in the meeting's workspace,
// not the current one, and the menu reopens it there once it was closed.
TEST_F(WindowsTest, ANoteOpensAndReopensInItsOwnWorkspace) {
  constexpr char kClient[] = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  recorder::Meetings& meetings = app->state->meetings();
  meetings.save_workspace(kClient, "w-meeting");
  meetings.remember_note(kClient, "met");
  const std::string expected = "quillet://app/note.html?id=met&workspace=w-meeting";

  ASSERT_TRUE(shell::windows::open_note_binding(*app, "met"));
  auto label = app->pool->note_window("met");
  ASSERT_TRUE(label);
  EXPECT_EQ(uri(*label), expected);

  ASSERT_TRUE(loaded(*label));
  e2e::page_eval(app->windows->view(*label), "window.close(); return 1;");
  ASSERT_TRUE(spin_until([&] { return !app->windows->exists(*label); }, 5s));
  shell::windows::reopen(*app);
  auto again = app->pool->note_window("met");
  ASSERT_TRUE(again);
  EXPECT_EQ(uri(*again), expected);
}

TEST_F(WindowsTest, WindowsStandOnTheGroundOfTheDesktopsAppearanceAndFollowIt) {
  auto ground = [](const std::string& label) {
    GdkRGBA colour{};
    webkit_web_view_get_background_color(app->windows->view(label), &colour);
    return windows::Ground{int(std::lround(colour.red * 255)), int(std::lround(colour.green * 255)),
                           int(std::lround(colour.blue * 255))};
  };
  auto prefer_dark = [](bool dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  };
  const windows::Ground light{251, 249, 245}, dark{30, 28, 25};

  EXPECT_EQ(invoke("popover", "open_topic_window", "{title: 'Ground', workspace: 'w-ground'}"), kNull);
  const auto topic = app->pool->topic_window("Ground");
  ASSERT_TRUE(topic);
  EXPECT_EQ(ground(*topic), light);

  prefer_dark(true);
  EXPECT_TRUE(spin_until([&] { return ground(*topic) == dark; }, 5s));
  EXPECT_EQ(invoke("popover", "open_tag_window", "{tag: 'ground', workspace: 'w-ground'}"), kNull);
  const auto tag = app->pool->tag_window("ground");
  ASSERT_TRUE(tag);
  EXPECT_EQ(ground(*tag), dark);  // built while dark

  prefer_dark(false);
  EXPECT_TRUE(spin_until([&] { return ground(*topic) == light && ground(*tag) == light; }, 5s));
}

TEST_F(WindowsTest, AReadySpareTakesTheNextNoteWithOneEvent) {
  app->state->replace_session(state::Session{"token", std::nullopt, "0123456789abcdef01234567"});
  app->pool->reset();  // signed in: spares follow
  std::optional<std::string> spare;
  ASSERT_TRUE(spin_until([&] {
    for (const auto& label : app->windows->labels())
      if (label.starts_with("note-spare-") && !webkit_web_view_is_loading(app->windows->view(label)) &&
          uri(label) == "quillet://app/note.html")
        spare = label;
    return spare.has_value();
  }, 15s));
  e2e::page_eval(app->windows->view(*spare),
                 "window.loads = []; window.__QUILLET__.listen('note-load', (e) => window.loads.push(e.payload)); return 1;");
  EXPECT_EQ(invoke(*spare, "spare_ready"), kNull);

  const std::size_t count = window_count();
  EXPECT_EQ(invoke("popover", "open_note_window", "{id: 'warm', note: {id: 'warm', text: 'hi'}, at: 3}"), kNull);
  EXPECT_EQ(app->pool->note_window("warm"), spare);
  EXPECT_TRUE(spin_until([&] {
    return Value::parse(e2e::page_eval(app->windows->view(*spare), "return window.loads;")) ==
           Value::parse(R"([{"id":"warm","edit":false,"note":{"id":"warm","text":"hi"},"at":3}])");
  }, 5s)) << e2e::page_eval(app->windows->view(*spare), "return window.loads;");
  // The spare was taken; the next one is built in its place.
  EXPECT_TRUE(spin_until([&] { return window_count() > count; }, 15s));
}

}  // namespace
