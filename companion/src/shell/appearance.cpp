#include "shell/appearance.h"

#include <gtk/gtk.h>

#include <optional>
#include <vector>

namespace quillet::shell::appearance {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr int kAskMs = 300;

std::vector<std::function<void()>> listeners;

void on_change() {
  for (const auto& listener : listeners) listener();
}

// The portal's "color-scheme": 1 prefers dark, 2 prefers light, 0 says nothing.
std::optional<uint32_t> portal_scheme() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, kSettings, "Read",
                                                g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kAskMs,
                                                nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  // Older portals wrap the value once more.
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<uint32_t> scheme;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(value);
  if (value != nullptr) g_variant_unref(value);
  return scheme;
}

// Whether the GTK theme in use writes light text on a window, as a dark theme
// does. The theme's own colours tell, whatever chose it: the settings, a
// name ending in "-dark", or the GTK_THEME variable ("Adwaita:dark").
bool theme_writes_light_text() {
  // A window that is never shown, styled as the program's windows are.
  static GtkWidget* probe = [] {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window);
    return window;
  }();
  GdkRGBA text{};
  gtk_style_context_get_color(gtk_widget_get_style_context(probe), GTK_STATE_FLAG_NORMAL, &text);
  return 0.2126 * text.red + 0.7152 * text.green + 0.0722 * text.blue > 0.5;
}

std::optional<tray_icon::Appearance> gtk_preference() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return std::nullopt;
  gboolean prefer_dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  if (prefer_dark || theme_writes_light_text()) return tray_icon::Appearance::Dark;
  return std::nullopt;
}

}  // namespace

tray_icon::Appearance current() {
  if (auto scheme = portal_scheme(); scheme && *scheme != 0)
    return *scheme == 1 ? tray_icon::Appearance::Dark : tray_icon::Appearance::Light;
  return gtk_preference().value_or(tray_icon::Appearance::Unknown);
}

void follow(std::function<void()> changed) {
  listeners.push_back(std::move(changed));
  if (listeners.size() > 1) return;  // the desktop is watched already
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_signal_subscribe(
        bus, kPortal, kSettings, "SettingChanged", kPortalPath, "org.freedesktop.appearance",
        G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {
          on_change();
        },
        nullptr, nullptr);
    // The connection stays referenced for the program's life, with the subscription.
  }
  if (GtkSettings* settings = gtk_settings_get_default()) {
    auto notify = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) { on_change(); });
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", notify, nullptr);
    g_signal_connect(settings, "notify::gtk-theme-name", notify, nullptr);
  }
}

}  // namespace quillet::shell::appearance
