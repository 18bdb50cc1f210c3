#include "support/status_watcher.h"


namespace quillet::e2e {
namespace {

constexpr const char* kWatcherXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
 </interface>
</node>)xml";

}  // namespace

StatusWatcher::StatusWatcher(bool serve) {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr) return;
  bus_ = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus_ == nullptr || !serve) return;
  signal_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, "org.kde.StatusNotifierItem", "NewIcon", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
        ++static_cast<StatusWatcher*>(self)->new_icons_;
      },
      this, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
         GDBusMethodInvocation* invocation, gpointer self) {
        const gchar* service = nullptr;
        g_variant_get(args, "(&s)", &service);
        static_cast<StatusWatcher*>(self)->items_.emplace_back(service);
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr, nullptr, {}};
  object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
  g_dbus_node_info_unref(node);
  GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (owned == nullptr) {
    g_object_unref(bus_);
    bus_ = nullptr;
    return;
  }
  g_variant_unref(owned);
}

StatusWatcher::~StatusWatcher() {
  if (bus_ == nullptr) return;
  if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
  if (signal_ != 0) g_dbus_connection_signal_unsubscribe(bus_, signal_);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

std::optional<GVariant*> StatusWatcher::call(const std::string& service, const std::string& path,
                                             const std::string& interface, const std::string& method, GVariant* args) {
  struct Outcome {
    bool done = false;
    GVariant* reply = nullptr;
  } outcome;
  g_dbus_connection_call(bus_, service.c_str(), path.c_str(), interface.c_str(), method.c_str(), args, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                         [](GObject* source, GAsyncResult* result, gpointer data) {
                           auto* out = static_cast<Outcome*>(data);
                           out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                           out->done = true;
                         },
                         &outcome);
  spin_until([&] { return outcome.done; }, std::chrono::seconds(15));
  if (outcome.reply == nullptr) return std::nullopt;
  return outcome.reply;
}

GVariant* StatusWatcher::item_property(const std::string& service, const std::string& name) {
  auto reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(*reply, "(v)", &value);
  g_variant_unref(*reply);
  return value;
}

std::vector<std::pair<int, std::string>> StatusWatcher::menu(const std::string& service) {
  std::vector<std::pair<int, std::string>> out;
  const char* none[] = {nullptr};
  auto reply = call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                    g_variant_new("(ii^as)", 0, -1, none));
  if (!reply) return out;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(*reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint id = 0;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &id, &props, nullptr);
    const gchar* label = "";
    g_variant_lookup(props, "label", "&s", &label);
    out.emplace_back(id, label);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(*reply);
  return out;
}

bool StatusWatcher::click(const std::string& service, const std::string& label) {
  for (const auto& [id, text] : menu(service)) {
    if (text != label) continue;
    auto reply = call(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(*reply);
    return reply.has_value();
  }
  return false;
}

}  // namespace quillet::e2e
