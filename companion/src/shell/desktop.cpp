#include "shell/desktop.h"

#include "base/log.h"

#include <gio/gio.h>

#include <string>

namespace quillet::shell::desktop {

namespace {

constexpr int kBusTimeoutMs = 5000;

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

}  // namespace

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
