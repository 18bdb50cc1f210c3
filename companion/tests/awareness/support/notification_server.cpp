#include "notification_server.h"

#include <chrono>

namespace quillet::test {

using namespace std::chrono_literals;

// Opens a separate connection rather than a shared one. The flags make it authenticate and
// register with the bus daemon as a client. A null result means the connection could not be made,
// and error details are discarded.
GDBusConnection* connect_bus() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  // The address is an allocated copy that is no longer needed once the connection exists.
  g_free(address);
  return bus;
}

// Emits ActionInvoked as the notification interface would, from `bus`.
void emit_action(GDBusConnection* bus, uint32_t id, const char* action) {
  // A null destination broadcasts the signal to any listener. The body is the notification id and
  // the action key.
  g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "ActionInvoked", g_variant_new("(us)", id, action), nullptr);
  // Blocks until the message is written, so the signal is on the bus by the time this returns.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

namespace {

// Introspection data matching what on_call reads: Notify's eight inputs (app, replaces id, icon,
// summary, body, action list, hints, timeout) and its id output.
constexpr char kServerXml[] = R"(<node>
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

// Both are created before the thread starts because serve() uses them at once; loop_ runs in
// context_, not in the default context.
NotificationServer::NotificationServer(bool markup)
    : markup_(markup), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this] { serve(); });
  std::unique_lock lock(mutex_);
  // Returns when serve() sets started_, or after ten seconds; on timeout construction still
  // completes and ready() reports false.
  ready_.wait_for(lock, 10s, [this] { return started_; });
}

NotificationServer::~NotificationServer() {
  // Quit from inside the loop's own context, so that a quit asked before the
  // loop runs waits for it instead of being lost.
  g_main_context_invoke(
      context_,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  // Joining before the unrefs keeps the loop and context alive while serve() closes the
  // connection.
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// True once the bus has answered RequestName; false before then or when no connection was made.
bool NotificationServer::ready() {
  std::lock_guard lock(mutex_);
  return owned_;
}

// Returns a copy taken under the lock, so the test can read it while calls are still arriving.
std::vector<std::string> NotificationServer::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

void NotificationServer::click(uint32_t id, const char* action) { emit_action(bus_, id, action); }

void NotificationServer::serve() {
  // Pushed before connecting and registering, so the object's method calls are dispatched to this
  // thread's loop.
  g_main_context_push_thread_default(context_);
  bus_ = connect_bus();
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kServerXml, nullptr);
  // Static so that it outlives the registration. Only the method handler is set; the interface
  // declares no properties.
  static const GDBusInterfaceVTable vtable{&NotificationServer::on_call, nullptr, nullptr, {}};
  bool owned = false;
  if (bus_) {
    // The object is registered before the name is requested, so a client that finds the name also
    // finds the object. `this` reaches on_call as `self`.
    g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.Notifications", 0u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // Records only that a reply came back; the reply's result code is not examined.
    owned = reply != nullptr;
    if (reply) g_variant_unref(reply);
  }
  {
    std::lock_guard lock(mutex_);
    owned_ = owned;
    started_ = true;
  }
  ready_.notify_all();
  // Blocks until the destructor's quit runs on this context.
  g_main_loop_run(loop_);
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  g_dbus_node_info_unref(info);
  g_main_context_pop_thread_default(context_);
}

void NotificationServer::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* server = static_cast<NotificationServer*>(self);
  const std::string name = method;
  // These two methods read only constants and markup_, which is fixed at construction, so they
  // answer without taking the lock.
  if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fixture", "test", "1", "1.2"));
    return;
  }
  if (name == "GetCapabilities") {
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&caps, "s", "actions");
    if (server->markup_) g_variant_builder_add(&caps, "s", "body-markup");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    return;
  }
  // Guards calls_ and next_id_, which the test thread reads through calls().
  std::lock_guard lock(server->mutex_);
  if (name == "Notify") {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // The &s strings are borrowed from `parameters`; the action iterator and the hints reference
    // are new, and both are released below.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    // For app "a", replaces 0, summary "Hi", body "there", actions ["default","Open"] and a
    // desktop-entry hint "a", the recorded line is "notify a replaces 0: Hi / there [default|Open]
    // entry a".
    std::string line = "notify " + std::string(app) + " replaces " + std::to_string(replaces) + ": " + summary +
                       " / " + body + " [";
    const gchar* action = nullptr;
    bool first = true;
    while (g_variant_iter_next(actions, "&s", &action)) {
      line += (first ? "" : "|") + std::string(action);
      first = false;
    }
    g_variant_iter_free(actions);
    const gchar* entry = nullptr;
    line += "]";
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) line += " entry " + std::string(entry);
    g_variant_unref(hints);
    server->calls_.push_back(line);
    // Pre-increments from 40, so the first Notify answers 41 and the next one 42; the replaces
    // value does not change the id.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++server->next_id_));
    return;
  }
  // Of the four declared methods, only CloseNotification reaches this point. It is recorded as
  // "close <id>" and answered with an empty reply.
  guint32 id = 0;
  g_variant_get(parameters, "(u)", &id);
  server->calls_.push_back("close " + std::to_string(id));
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace quillet::test
