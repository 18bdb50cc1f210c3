// The tray item on a private session bus with a stand-in watcher: it
// registers, its primary click toggles the popover at its place, its image
// follows the recording, its menu follows the language, and the stand-in
// tray icon serves while no watcher runs.
#include "pages/assets.h"
#include "commands/builtin.h"
#include "pages/policy.h"
#include "windows/popover_position.h"
#include "shell/appearance.h"
#include "shell/main_thread.h"
#include "shell/popover.h"
#include "shell/program.h"
#include "shell/schemes.h"
#include "shell/shell_commands.h"
#include "shell/tray.h"
#include "support/session.h"
#include "support/status_watcher.h"
#include "app/words.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

using namespace quillet;
using namespace std::chrono_literals;

namespace {

// The ARGB bytes of the item's image of `size` pixels, in network order.
std::vector<uint8_t> pixmap_bytes(GVariant* pixmaps, int size) {
  std::vector<uint8_t> out;
  if (pixmaps == nullptr) return out;
  for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
    GVariant* entry = g_variant_get_child_value(pixmaps, i);
    gint width = 0, height = 0;
    GVariant* data = nullptr;
    g_variant_get(entry, "(ii@ay)", &width, &height, &data);
    if (width == size && height == size) {
      gsize n = 0;
      const auto* bytes = static_cast<const uint8_t*>(g_variant_get_fixed_array(data, &n, 1));
      out.assign(bytes, bytes + n);
    }
    g_variant_unref(data);
    g_variant_unref(entry);
  }
  return out;
}

std::vector<uint8_t> expected_bytes(tray_icon::Look look, int size) {
  std::vector<uint8_t> out;
  for (uint32_t p : tray_icon::draw(look, shell::appearance::current(), size).pixels)
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(p >> shift));
  return out;
}

class Tray : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session = new e2e::Session();
    ASSERT_TRUE(session->ready());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    shell::main_thread::adopt();
    watcher = new e2e::StatusWatcher();
    ASSERT_TRUE(watcher->ready());

    app = new shell::Program();
    app->gtk = gtk_application_new("app.quillet.companion.tray-test", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(app->gtk), nullptr, nullptr));
    app->runtime = runtime::Runtime::create({.workers = 1, .blocking_threads = 1}).value();
    app->dispatcher = std::make_unique<dispatcher::Dispatcher>(app->runtime->executor());
    app->web_context = webkit_web_context_new();
    shell::schemes::register_all(app->web_context,
                                 {assets::embedded(), page_policy::content_security_policy("http://127.0.0.2:9", "")});
    app->windows = std::make_unique<shell::Windows>(nullptr, app->web_context, *app->dispatcher, "");
    app->data_dir = session->home() + "/data";
    app->state = std::make_unique<state::AppState>(app->runtime->executor(), app->data_dir, "http://127.0.0.2:9");
    app->recording_state = []() -> runtime::Task<tray_icon::Look> { co_return look; };
    shell::shell_commands::register_all(*app);
    shell::popover::prebuild(*app);
    ASSERT_TRUE(shell::tray::build(*app));
    ASSERT_TRUE(e2e::spin_until([] { return !watcher->items().empty(); }, 10s)) << "the item did not register";
  }
  static void TearDownTestSuite() {
    app->tray.reset();
    delete watcher;
    delete session;
  }

  static std::string item() { return watcher->items().back(); }

  // A command as a page calls it, from the popover; the answer once it came.
  static std::pair<bool, json::Value> invoke(const std::string& name) {
    std::optional<std::pair<bool, json::Value>> answer;
    dispatcher::Call call{name, json::Value::object(), {"popover"},
                          dispatcher::Reply([&](const json::Value& v) { answer.emplace(true, v); },
                                            [&](const json::Value& v) { answer.emplace(false, v); })};
    EXPECT_TRUE(app->dispatcher->invoke(std::move(call)));
    e2e::spin_until([&] { return answer.has_value(); }, 5s);
    return answer.value_or(std::pair{false, json::Value("no answer")});
  }

  // Every label of a menu model, in order: submenus' titles before their items.
  static void collect_labels(GMenuModel* model, std::vector<std::string>& out) {
    for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
      gchar* label = nullptr;
      if (g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label)) {
        out.emplace_back(label);
        g_free(label);
      }
      for (const char* link : {G_MENU_LINK_SUBMENU, G_MENU_LINK_SECTION}) {
        if (GMenuModel* inner = g_menu_model_get_item_link(model, i, link)) {
          collect_labels(inner, out);
          g_object_unref(inner);
        }
      }
    }
  }

  static GtkWindow* popover() { return app->windows->window(shell::popover::kLabel); }
  static bool popover_visible() { return gtk_widget_get_visible(GTK_WIDGET(popover())); }

  static inline e2e::Session* session = nullptr;
  static inline e2e::StatusWatcher* watcher = nullptr;
  static inline shell::Program* app = nullptr;
  static inline tray_icon::Look look = tray_icon::Look::Idle;
};

}  // namespace

TEST_F(Tray, RegistersWithTheWatcherAndDescribesItself) {
  EXPECT_EQ(item(), app->tray->bus_name());
  EXPECT_FALSE(app->tray->using_fallback());

  GVariant* tooltip = watcher->item_property(item(), "ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const gchar* title = nullptr;
  g_variant_get_child(tooltip, 2, "&s", &title);
  EXPECT_STREQ(title, "Quillet Companion");
  g_variant_unref(tooltip);

  GVariant* is_menu = watcher->item_property(item(), "ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));  // a primary click is Activate, not the menu
  g_variant_unref(is_menu);
  GVariant* menu = watcher->item_property(item(), "Menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_STREQ(g_variant_get_string(menu, nullptr), "/MenuBar");
  g_variant_unref(menu);

  const std::vector<std::pair<int, std::string>> entries = watcher->menu(item());
  std::vector<std::string> labels;
  for (const auto& [id, label] : entries) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"New Note", "Record Meeting", "", "Open in Browser", "", "Settings…",
                                              "Quit Quillet"}));
}

TEST_F(Tray, ActivateShowsThePopoverUnderTheClickAndASecondHidesIt) {
  ASSERT_FALSE(popover_visible());
  auto reply = watcher->call(item(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", 100, 5));
  ASSERT_TRUE(reply);
  g_variant_unref(*reply);
  ASSERT_TRUE(e2e::spin_until([] { return popover_visible() && shell::popover::shown(); }, 5s));

  // First placement: under the point, 12 inside the work area's left side.
  GdkRectangle work{};
  gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &work);
  int x = 0, y = 0;
  ASSERT_TRUE(e2e::spin_until([&] {
    gtk_window_get_position(popover(), &x, &y);
    return x == work.x + 12;
  }, 5s)) << x << "," << y;
  EXPECT_EQ(y, std::max(5, work.y) + 8);

  // The popover has the focus once shown: the second click hides it.
  ASSERT_TRUE(e2e::spin_until([] { return gtk_window_is_active(popover()); }, 5s)) << "the popover has no focus";
  reply = watcher->call(item(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                        g_variant_new("(ii)", 100, 5));
  ASSERT_TRUE(reply);
  g_variant_unref(*reply);
  EXPECT_TRUE(e2e::spin_until([] { return !popover_visible() && !shell::popover::shown(); }, 5s));
}

TEST_F(Tray, TheImageAndTheRecordItemFollowTheRecording) {
  struct Step {
    tray_icon::Look look;
    const char* record_label;
  };
  const Step steps[] = {{tray_icon::Look::Recording, "Stop Recording"},
                        {tray_icon::Look::Paused, "Stop Recording"},
                        {tray_icon::Look::Idle, "Record Meeting"}};
  for (const Step& step : steps) {
    const int signals_before = watcher->new_icons();
    look = step.look;
    shell::tray::refresh(*app);
    EXPECT_TRUE(e2e::spin_until([&] { return watcher->new_icons() > signals_before; }, 5s)) << "no NewIcon";
    for (int size : {22, 44}) {
      GVariant* pixmaps = watcher->item_property(item(), "IconPixmap");
      EXPECT_EQ(pixmap_bytes(pixmaps, size), expected_bytes(step.look, size)) << int(step.look) << " " << size;
      if (pixmaps != nullptr) g_variant_unref(pixmaps);
    }
    EXPECT_EQ(watcher->menu(item()).at(1).second, step.record_label);
  }
}

TEST_F(Tray, AGermanInterfaceRelabelsTheMenu) {
  app->state->with_settings([](settings::Settings& s) { s.ui_language = "de"; });
  look = tray_icon::Look::Recording;
  shell::tray::relabel(*app);
  e2e::spin_until([] { return false; }, 200ms);  // the relabel's refresh
  const words::Words& de = words::for_language("de");
  std::vector<std::string> labels;
  for (const auto& [id, label] : watcher->menu(item())) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{std::string(de.new_note), std::string(de.stop_recording), "",
                                              std::string(de.open_in_browser), "", std::string(de.settings),
                                              std::string(de.quit)}));
  // The windows' menu bar follows the language too.
  GMenuModel* menubar = gtk_application_get_menubar(app->gtk);
  ASSERT_NE(menubar, nullptr);
  std::vector<std::string> bar;
  collect_labels(menubar, bar);
  const std::vector<std::string_view> german{
      "Quillet", de.about,  de.settings, de.quit,   de.file,   de.new_note,    de.reopen_closed_window,
      de.close_window, de.edit,  de.undo,     de.redo,   de.cut,    de.copy,        de.paste,
      de.select_all,   de.window, de.minimize, de.zoom, de.keep_on_top, de.fit_to_content, de.bring_all_to_front};
  EXPECT_EQ(bar, std::vector<std::string>(german.begin(), german.end()));
  EXPECT_NE(de.file, words::for_language("en").file);  // the check above could not pass in English
  app->state->with_settings([](settings::Settings& s) { s.ui_language = "en"; });
  look = tray_icon::Look::Idle;
  shell::tray::relabel(*app);
}

TEST_F(Tray, WithoutAWatcherTheStandInIconServesUntilOneComesBack) {
  delete watcher;
  watcher = nullptr;
  EXPECT_TRUE(e2e::spin_until([] { return app->tray->using_fallback(); }, 5s));
  watcher = new e2e::StatusWatcher();
  ASSERT_TRUE(watcher->ready());
  EXPECT_TRUE(e2e::spin_until([] { return !watcher->items().empty(); }, 5s)) << "no registration with the new watcher";
  EXPECT_TRUE(e2e::spin_until([] { return !app->tray->using_fallback(); }, 5s));
}

TEST_F(Tray, PopoverHideIsACommandThatSucceedsWhenThereIsNothingToHide) {
  ASSERT_TRUE(shell::popover::show(*app));
  ASSERT_TRUE(e2e::spin_until([] { return popover_visible(); }, 5s));
  EXPECT_EQ(invoke("popover_hide"), (std::pair{true, json::Value(nullptr)}));
  EXPECT_TRUE(e2e::spin_until([] { return !popover_visible() && !shell::popover::shown(); }, 5s));
  EXPECT_EQ(invoke("popover_hide"), (std::pair{true, json::Value(nullptr)}));
  EXPECT_EQ(invoke("popover_reveal"), (std::pair{true, json::Value(nullptr)}));  // nothing pending
}

TEST_F(Tray, TheLinkProbeGoesByTheClipboardsFormats) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_clear(clipboard);
  EXPECT_EQ(invoke("pasteboard_has_link"), (std::pair{true, json::Value(false)})) << "empty";
  gtk_clipboard_set_text(clipboard, "https://example.com/a", -1);
  EXPECT_EQ(invoke("pasteboard_has_link"), (std::pair{true, json::Value(false)})) << "plain text is never read";
  // A browser's copied link offers the link format beside the text.
  static const GtkTargetEntry kLink[] = {{const_cast<gchar*>("text/x-moz-url"), 0, 0},
                                         {const_cast<gchar*>("text/plain"), 0, 1}};
  static bool content_asked = false;
  ASSERT_TRUE(gtk_clipboard_set_with_data(
      clipboard, kLink, 2, [](GtkClipboard*, GtkSelectionData*, guint, gpointer) { content_asked = true; },
      nullptr, nullptr));
  EXPECT_EQ(invoke("pasteboard_has_link"), (std::pair{true, json::Value(true)})) << "a copied link";
  EXPECT_FALSE(content_asked) << "the probe asked for the content";
}

// A picture of the tray menu over the popover, kept for people to look at in
// screenshots/tray/ of the test's folder.
TEST_F(Tray, TheMenuAndThePopoverOnScreen) {
  auto reply = watcher->call(item(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", 900, 5));
  ASSERT_TRUE(reply);
  g_variant_unref(*reply);
  ASSERT_TRUE(e2e::spin_until([] { return popover_visible(); }, 5s));
  reply = watcher->call(item(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu",
                        g_variant_new("(ii)", 900, 5));
  ASSERT_TRUE(reply);
  g_variant_unref(*reply);
  auto menu_shown = [] {
    GList* toplevels = gtk_window_list_toplevels();
    bool shown = false;
    for (GList* w = toplevels; w != nullptr; w = w->next)
      shown = shown || (gtk_window_get_window_type(GTK_WINDOW(w->data)) == GTK_WINDOW_POPUP &&
                        gtk_widget_get_mapped(GTK_WIDGET(w->data)) &&
                        GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(w->data))));
    g_list_free(toplevels);
    return shown;
  };
  EXPECT_TRUE(e2e::spin_until(menu_shown, 5s)) << "the menu did not open";
  e2e::spin_until([] { return false; }, 1s);  // the popover's page paints and fades in

  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* screen = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  ASSERT_NE(screen, nullptr);
  std::filesystem::create_directories("screenshots/tray");
  const char* path = "screenshots/tray/tray-menu-and-popover.png";
  EXPECT_TRUE(gdk_pixbuf_save(screen, path, "png", nullptr, nullptr));
  g_object_unref(screen);
  EXPECT_GT(std::filesystem::file_size(path), 0u);
}
