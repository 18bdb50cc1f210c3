#include "app/peer.h"

#include <gio/gio.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace quillet::peer {
namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr int kAskTimeoutMs = 2000;

// A private connection to the session bus that follows the owner of the
// desktop program's name. Its signals are queued on a context of its own,
// which only `desktop_running` runs, under `lock`, before it answers: so no
// thread waits for them and nothing runs when nobody asks.
struct OwnerWatch {
  std::mutex lock;
  GMainContext* context = g_main_context_new();
  GDBusConnection* bus = nullptr;
  std::string bus_named;  // DBUS_SESSION_BUS_ADDRESS when `bus` was made
  guint subscription = 0;
  bool owned = false;

  void drop() {
    if (bus == nullptr) return;
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
    g_object_unref(bus);
    bus = nullptr;
    subscription = 0;
  }
};

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
  static_cast<OwnerWatch*>(data)->owned = new_owner != nullptr && new_owner[0] != '\0';
}

bool ask_owner(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kBusPath, kBusName, "NameHasOwner",
                                                g_variant_new("(s)", kDesktopBusName), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, kAskTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// Connects to the session bus, subscribes to the name's owner changes (sent
// only by the bus itself) and asks for the owner once.
void watch_bus(OwnerWatch& watch, const std::string& bus_named) {
  watch.drop();
  watch.bus_named = bus_named;
  watch.owned = false;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) return;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (bus == nullptr) return;
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // Subscribed before the question, so that no change between them is missed.
  g_main_context_push_thread_default(watch.context);
  watch.subscription = g_dbus_connection_signal_subscribe(bus, kBusName, kBusName, "NameOwnerChanged", kBusPath,
                                                          kDesktopBusName, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed,
                                                          &watch, nullptr);
  g_main_context_pop_thread_default(watch.context);
  watch.bus = bus;
  watch.owned = ask_owner(bus);
}

}  // namespace

bool desktop_running() {
  // Never destroyed: a signal may still be queued for it when the program ends.
  static OwnerWatch* watch = new OwnerWatch;
  std::lock_guard guard(watch->lock);
  // Another session bus (tests start their own), or a connection that the
  // bus closed: watch afresh.
  const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string bus_named = named != nullptr ? named : "";
  if (watch->bus == nullptr || bus_named != watch->bus_named || g_dbus_connection_is_closed(watch->bus)) {
    watch_bus(*watch, bus_named);
    if (watch->bus == nullptr) return false;
  }
  while (g_main_context_iteration(watch->context, FALSE)) {
  }
  return watch->owned;
}

}  // namespace quillet::peer
