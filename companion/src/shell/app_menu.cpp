#include "shell/app_menu.h"

#include "shell/main_thread.h"
#include "shell/terminate.h"
#include "shell/window_ops.h"
#include "shell/tray.h"
#include "app/words.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace quillet::shell::app_menu {
namespace {

Program* current = nullptr;

struct Item {
  const char* id;     // the action's name and the item's identifier
  const char* accel;  // nullptr: none
};

// The program's own items, with the accelerators of the menu.
constexpr std::array<Item, 6> kItems{{
    {"settings", "<Primary>comma"},
    {"quit", "<Primary>q"},
    {"new", "<Primary>n"},
    {"reopen", "<Primary><Shift>t"},
    {"pin", "<Primary><Alt>p"},
    {"fit", "<Primary><Alt>0"},
}};

// The standard items: editing commands for the focused page, window work.
struct Standard {
  const char* id;
  const char* editing_command;  // WebKit's name, or nullptr for window work
};
constexpr std::array<Standard, 11> kStandard{{
    {"undo", WEBKIT_EDITING_COMMAND_UNDO},
    {"redo", WEBKIT_EDITING_COMMAND_REDO},
    {"cut", WEBKIT_EDITING_COMMAND_CUT},
    {"copy", WEBKIT_EDITING_COMMAND_COPY},
    {"paste", WEBKIT_EDITING_COMMAND_PASTE},
    {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    {"about", nullptr},
    {"close-window", nullptr},
    {"minimize", nullptr},
    {"zoom", nullptr},
    {"bring-all-to-front", nullptr},
}};

GtkWindow* active_window(Program& app) { return gtk_application_get_active_window(app.gtk); }

void show_about(Program& app) {
  gtk_show_about_dialog(active_window(app), "program-name", "Quillet", "version", "0.9.3", nullptr);
}

void standard_action(Program& app, const Standard& item) {
  const std::string id = item.id;
  if (item.editing_command != nullptr) {
    if (WebKitWebView* view = app.windows->focused_view())
      webkit_web_view_execute_editing_command(view, item.editing_command);
  } else if (id == "about") {
    show_about(app);
  } else if (GtkWindow* window = active_window(app); id == "close-window" && window) {
    gtk_window_close(window);
  } else if (id == "minimize" && window) {
    gtk_window_iconify(window);
  } else if (id == "zoom" && window) {
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
  } else if (id == "bring-all-to-front") {
    app.presence->bring_all_forward();
  }
}

void add_action(Program& app, const char* id, GCallback activate, gpointer data, bool stateful = false) {
  GSimpleAction* action = stateful ? g_simple_action_new_stateful(id, nullptr, g_variant_new_boolean(FALSE))
                                   : g_simple_action_new(id, nullptr);
  g_signal_connect(action, "activate", activate, data);
  g_action_map_add_action(G_ACTION_MAP(app.gtk), G_ACTION(action));
  g_object_unref(action);
}

void install_actions(Program& app) {
  for (const Item& item : kItems) {
    if (g_action_map_lookup_action(G_ACTION_MAP(app.gtk), item.id) != nullptr) continue;
    add_action(app, item.id, G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer) {
                 on_event(*current, g_action_get_name(G_ACTION(action)));
               }),
               nullptr, std::string_view(item.id) == "pin");
    const char* accels[] = {item.accel, nullptr};
    gtk_application_set_accels_for_action(app.gtk, (std::string("app.") + item.id).c_str(), accels);
  }
  for (const Standard& item : kStandard) {
    if (g_action_map_lookup_action(G_ACTION_MAP(app.gtk), item.id) != nullptr) continue;
    add_action(app, item.id, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                 standard_action(*current, *static_cast<const Standard*>(data));
               }),
               const_cast<Standard*>(&item));
  }
}

using Entry = std::pair<std::string_view, const char*>;  // label, action id

GMenu* section(std::initializer_list<Entry> items) {
  GMenu* menu = g_menu_new();
  for (const auto& [label, id] : items)
    g_menu_append(menu, std::string(label).c_str(), (std::string("app.") + id).c_str());
  return menu;
}

GMenu* submenu(std::initializer_list<GMenu*> sections) {
  GMenu* menu = g_menu_new();
  for (GMenu* part : sections) {
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(part));
    g_object_unref(part);
  }
  return menu;
}

GMenuModel* build(const words::Words& w) {
  GMenu* bar = g_menu_new();
  auto add = [bar](std::string_view title, GMenu* menu) {
    g_menu_append_submenu(bar, std::string(title).c_str(), G_MENU_MODEL(menu));
    g_object_unref(menu);
  };
  add("Quillet", submenu({section({{w.about, "about"}}), section({{w.settings, "settings"}}),
                          section({{w.quit, "quit"}})}));
  add(w.file, submenu({section({{w.new_note, "new"}, {w.reopen_closed_window, "reopen"}}),
                       section({{w.close_window, "close-window"}})}));
  add(w.edit, submenu({section({{w.undo, "undo"}, {w.redo, "redo"}}),
                       section({{w.cut, "cut"}, {w.copy, "copy"}, {w.paste, "paste"}, {w.select_all, "select-all"}})}));
  add(w.window, submenu({section({{w.minimize, "minimize"}, {w.zoom, "zoom"}}),
                         section({{w.keep_on_top, "pin"}, {w.fit_to_content, "fit"}}),
                         section({{w.bring_all_to_front, "bring-all-to-front"}})}));
  return G_MENU_MODEL(bar);
}

void set_enabled(Program& app, const char* id, bool enabled) {
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(app.gtk), id);
  if (action != nullptr) g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
}

}  // namespace

void rebuild(Program& app) {
  main_thread::assert_current("app_menu::rebuild");
  current = &app;
  install_actions(app);
  GMenuModel* menu = build(words::current(*app.state));
  gtk_application_set_menubar(app.gtk, menu);
  g_object_unref(menu);
  refresh(app);
}

void rebuild_later() {
  main_thread::post([] {
    if (current != nullptr) rebuild(*current);
  });
}

void refresh(Program& app) {
  main_thread::post([&app] {
    if (!app.pool || app.gtk == nullptr) return;  // before setup made the windows' bookkeeping
    auto front = windows::front_window(app);
    const bool pinned = front && windows::is_pinned(app, *front);
    auto bound = front ? app.pool->assigned(*front) : std::nullopt;
    set_enabled(app, "reopen", windows::can_reopen(app));
    set_enabled(app, "pin", front.has_value());
    if (GAction* pin = g_action_map_lookup_action(G_ACTION_MAP(app.gtk), "pin"))
      g_simple_action_set_state(G_SIMPLE_ACTION(pin), g_variant_new_boolean(pinned));
    set_enabled(app, "fit", bound && bound->type == pool::Bound::Type::Note);
  });
}

void on_event(Program& app, std::string_view id) {
  // "new", "settings" and "quit" are the tray menu's items too, and act the same.
  if (id == "new" || id == "settings" || id == "quit") tray::on_menu_event(app, id);
  else if (id == "reopen" && app.state->signed_in()) windows::reopen(app);
  else if (id == "pin") windows::toggle_pin(app);
  else if (id == "fit") windows::fit_front(app);
  refresh(app);
}

}  // namespace quillet::shell::app_menu
