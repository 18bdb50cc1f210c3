#include "shell/desktop.h"

#include "base/log.h"

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quillet::shell::desktop {

namespace {

constexpr std::string_view kTarget = "quillet_companion_lib::notifications";
constexpr int kBusTimeoutMs = 5000;

// The server's id of the notification last posted under each identifier.
std::mutex posted_lock;
std::map<std::string, uint32_t> posted;

struct BusError {
  GError* error = nullptr;
  ~BusError() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error ? error->message : "unknown"; }
};

GDBusConnection* session_bus(BusError& failure) { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure.error); }

std::string file_uri(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// True when the notification server renders a subset of HTML in bodies: it
// says so with the "body-markup" capability.
bool renders_body_markup(GDBusConnection* bus) {
  BusError failure;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
      &failure.error);
  if (!reply) return false;
  GVariantIter* capabilities = nullptr;
  g_variant_get(reply, "(as)", &capabilities);
  bool markup = false;
  const gchar* capability = nullptr;
  while (g_variant_iter_next(capabilities, "&s", &capability)) {
    markup = markup || std::string_view(capability) == "body-markup";
  }
  g_variant_iter_free(capabilities);
  g_variant_unref(reply);
  return markup;
}

// Texts from notes and the server are shown as written, never as a link or a
// picture that they spell out.
std::string markup_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

void post_notification(std::string_view identifier, std::string_view title, std::string_view body) {
  BusError failure;
  GDBusConnection* bus = session_bus(failure);
  if (!bus) {
    QLOG_WARN(kTarget, "notification failed: {}", failure.text());
    return;
  }
  const std::string key(identifier);
  uint32_t replaces = 0;
  {
    std::lock_guard lock(posted_lock);
    if (auto it = posted.find(key); it != posted.end()) replaces = it->second;
  }
  // The summary is plain text to every server; only the body may be read as markup.
  const std::string summary(title);
  const std::string text = renders_body_markup(bus) ? markup_escaped(body) : std::string(body);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", "Quillet", replaces, "", summary.c_str(), text.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &failure.error);
  g_object_unref(bus);
  if (!reply) {
    QLOG_WARN(kTarget, "notification failed: {}", failure.text());
    return;
  }
  uint32_t id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  std::lock_guard lock(posted_lock);
  posted[key] = id;
}

void withdraw_notifications(std::string_view prefix) {
  std::vector<uint32_t> taken;
  {
    std::lock_guard lock(posted_lock);
    for (auto it = posted.begin(); it != posted.end();) {
      if (it->first.starts_with(prefix)) {
        taken.push_back(it->second);
        it = posted.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (taken.empty()) return;
  BusError failure;
  GDBusConnection* bus = session_bus(failure);
  if (!bus) {
    QLOG_WARN(kTarget, "notification withdrawal failed: {}", failure.text());
    return;
  }
  for (uint32_t id : taken) {
    BusError closing;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "CloseNotification", g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
        &closing.error);
    if (reply) {
      g_variant_unref(reply);
    } else {
      QLOG_WARN(kTarget, "notification withdrawal failed: {}", closing.text());
    }
  }
  g_object_unref(bus);
}

void reveal(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path item = std::filesystem::canonical(path, ec);
  if (ec) {
    QLOG_WARN("quillet_companion_lib::shell", "cannot show {}: {}", path.string(), ec.message());
    return;
  }
  BusError failure;
  if (GDBusConnection* bus = session_bus(failure)) {
    const std::string uri = file_uri(item);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
        &failure.error);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return;
    }
  }
  // No file browser on the bus: open the folder itself.
  const std::string folder = file_uri(item.parent_path());
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(folder.c_str(), nullptr, &error)) {
    QLOG_WARN("quillet_companion_lib::shell", "cannot show {}: {}", item.string(), error ? error->message : "");
    if (error) g_error_free(error);
  }
}

}  // namespace quillet::shell::desktop
