#include "support/notification_standin.h"

#include <chrono>

using namespace std::chrono_literals;

namespace quillet::e2e {
namespace {

constexpr char kNotificationStandInXml[] = R"(<node>
  <interface name='org.freedesktop.Notifications'>
    <method name='Notify'>
      <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>
      <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>
      <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>
    </method>
    <method name='CloseNotification'><arg type='u' direction='in'/></method>
    <method name='GetCapabilities'><arg type='as' direction='out'/></method>
    <method name='GetServerInformation'>
      <arg type='s' direction='out'/><arg type='s' direction='out'/><arg type='s' direction='out'/>
      <arg type='s' direction='out'/>
    </method>
  </interface>
</node>)";

}  // namespace

NotificationStandIn::NotificationStandIn() {
  thread_ = std::thread([this] { serve(); });
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, 10s, [this] { return started_; });
}

NotificationStandIn::~NotificationStandIn() {
  if (loop_) g_main_loop_quit(loop_);
  thread_.join();
}

bool NotificationStandIn::ready() {
  std::lock_guard lock(mutex_);
  return owned_;
}

std::vector<std::string> NotificationStandIn::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

void NotificationStandIn::serve() {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  loop_ = g_main_loop_new(context, FALSE);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kNotificationStandInXml, nullptr);
  static const GDBusInterfaceVTable vtable{&NotificationStandIn::on_call, nullptr, nullptr, {}};
  bool owned = false;
  if (bus) {
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    if (reply) g_variant_unref(reply);
    owned = reply != nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    started_ = true;
    owned_ = owned;
  }
  ready_.notify_all();
  g_main_loop_run(loop_);
  if (bus) g_object_unref(bus);
  g_dbus_node_info_unref(info);
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

void NotificationStandIn::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* standin = static_cast<NotificationStandIn*>(self);
  const std::string name(method);
  if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "quillet", "1", "1.2"));
    return;
  }
  if (name == "GetCapabilities") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@as ['actions'],)"));
    return;
  }
  std::lock_guard lock(standin->mutex_);
  if (name == "Notify") {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces = 0;
    GVariantIter* actions = nullptr;
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, nullptr,
                  nullptr);
    std::string keys;
    const gchar* action = nullptr;
    for (bool key = true; g_variant_iter_next(actions, "&s", &action); key = !key) {
      if (key) keys += (keys.empty() ? "" : ",") + std::string(action);
    }
    g_variant_iter_free(actions);
    standin->calls_.push_back("notify " + std::string(app) + " replaces " + std::to_string(replaces) + ": " + summary +
                              " / " + body + " [" + keys + "]");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++standin->next_id_));
    return;
  }
  guint32 id = 0;
  g_variant_get(parameters, "(u)", &id);
  standin->calls_.push_back("close " + std::to_string(id));
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace quillet::e2e
