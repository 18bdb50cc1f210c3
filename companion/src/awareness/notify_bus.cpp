/*
 * Talks to the desktop notification server over a private session-bus connection, made on first
 * use, and runs a GLib main loop on a thread of its own to receive the server's signals. A shared
 * State holds the connection and the posted list of identifiers with their server ids. post reuses
 * an identifier's id so the server replaces that notification, withdraw drops matching entries and
 * then closes their ids, and on_signal maps an ActionInvoked id back to its identifier before
 * calling on_action. connect_lock serializes the one-time connect, while lock guards the
 * connection, the subscription and the list and is released before bus calls.
 */
#include "awareness/notify_bus.h"

#include "base/log.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace quillet::notifications {

namespace {

constexpr std::string_view kNotifyTarget = "quillet_companion_lib::notifications";
constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
// The 2 s wait is for GetServerInformation and GetNameOwner; the 5 s timeout is for capabilities,
// Notify and CloseNotification.
constexpr int kPermissionWaitMs = 2000;
constexpr int kNotifyBusTimeoutMs = 5000;

// Owns the GError a GLib call fills through its out-parameter and frees it on scope exit; text()
// is "unknown" when no error was set.
struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error ? error->message : "unknown"; }
};

}  // namespace

// "a<b & c" becomes "a&lt;b &amp; c"; quotes and every other character pass unchanged.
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

struct NotifyBus::State {
  std::string app_name;
  std::string desktop_entry;
  OnAction on_action;

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  // Taken first by whoever connects, so that one connection is made; the
  // signal handler never takes it.
  std::mutex connect_lock;
  mutable std::mutex lock;  // guards what follows; never held across a bus call
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  // Each identifier appears at most once: post updates its id in place, so the order stays that of
  // first posting.
  std::vector<std::pair<std::string, uint32_t>> posted;  // identifier, server id; in posting order

  // The private connection to the session bus, subscribed to the server's
  // signals on this layer's thread; none when there is no session bus.
  GDBusConnection* connection();
  std::optional<std::string> identifier_of(uint32_t id) const;
  std::optional<std::string> server_owner(GDBusConnection* bus) const;
  void on_signal(GDBusConnection* bus, const char* sender, const char* path, const char* name, GVariant* parameters);
};

// connect_lock is held for the whole connect, so a second first caller waits and then takes the
// fast path. A failure returns null without caching anything, so the next call tries again.
GDBusConnection* NotifyBus::State::connection() {
  std::lock_guard connecting(connect_lock);
  {
    std::lock_guard guard(lock);
    if (bus != nullptr) return bus;
  }
  GErrorText failure;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &failure.error);
  if (address == nullptr) {
    QLOG_WARN(kNotifyTarget, "no session bus for notifications: {}", failure.text());
    return nullptr;
  }
  GDBusConnection* made = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &failure.error);
  g_free(address);
  if (made == nullptr) {
    QLOG_WARN(kNotifyTarget, "no session bus for notifications: {}", failure.text());
    return nullptr;
  }
  // Keeps the closing of this connection from ending the process.
  g_dbus_connection_set_exit_on_close(made, FALSE);
  // Signals are delivered to the context that subscribes, so the
  // subscription is made on the layer's thread; any sender, since the owner
  // is checked for each signal when it arrives.
  std::promise<guint> subscribed;
  auto subscription_made = subscribed.get_future();
  struct Subscribe {
    State* state;
    GDBusConnection* bus;
    std::promise<guint>* done;
  } request{this, made, &subscribed};
  // The request lives on this stack, which holds because get() below waits until the loop thread
  // has run the callback. A null sender means any sender; the interface and path still filter.
  g_main_context_invoke(
      context,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Subscribe*>(data);
        r->done->set_value(g_dbus_connection_signal_subscribe(
            r->bus, nullptr, kServerName, nullptr, kServerPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection* c, const char* sender, const char* path, const char*, const char* name,
               GVariant* parameters, gpointer state) {
              static_cast<State*>(state)->on_signal(c, sender, path, name, parameters);
            },
            r->state, nullptr));
        return G_SOURCE_REMOVE;
      },
      &request);
  // Blocks until the loop thread has subscribed; the connection is published only after that, so
  // any caller that receives it also has the subscription in place.
  const guint id = subscription_made.get();
  std::lock_guard guard(lock);
  bus = made;
  subscription = id;
  return bus;
}

std::optional<std::string> NotifyBus::State::identifier_of(uint32_t id) const {
  std::lock_guard guard(lock);
  for (const auto& [identifier, server_id] : posted) {
    if (server_id == id) return identifier;
  }
  return std::nullopt;
}

// Asks the bus which unique connection owns the server's name now; none when the call fails or
// times out, and "" when the reply holds no name.
std::optional<std::string> NotifyBus::State::server_owner(GDBusConnection* connection) const {
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kServerName),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kPermissionWaitMs,
                                                nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner ? owner : "";
  g_variant_unref(reply);
  return out;
}

// Runs on the layer's thread. The owner is fetched anew for each signal with a blocking call of up
// to 2 s, so a server that is restarted is still recognized.
void NotifyBus::State::on_signal(GDBusConnection* connection, const char* sender, const char* path, const char* name,
                                 GVariant* parameters) {
  const std::string_view signal = name ? name : "";
  if (signal != "ActionInvoked" && signal != "NotificationClosed") return;
  if (path == nullptr || std::string_view(path) != kServerPath) return;
  auto owner = server_owner(connection);
  if (!owner || sender == nullptr || *owner != sender) {
    QLOG_DEBUG(kNotifyTarget, "ignored {} from {}, not the notification server", signal, sender ? sender : "?");
    return;
  }
  // A close leaves the entry in posted until it is withdrawn or posted again.
  if (signal == "NotificationClosed") return;  // dismissed or expired: nothing to do
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  uint32_t id = 0;
  const char* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  // Ids that were withdrawn are no longer in posted, so their late clicks come to nothing.
  auto identifier = identifier_of(id);
  if (!identifier) return;  // not ours
  if (on_action) on_action(*identifier, action ? action : "");
}

// The thread pushes the context as its default, so sources invoked on it, the subscription
// included, run on that thread.
NotifyBus::NotifyBus(std::string app_name, std::string desktop_entry, OnAction on_action)
    : state_(std::make_shared<State>()) {
  state_->app_name = std::move(app_name);
  state_->desktop_entry = std::move(desktop_entry);
  state_->on_action = std::move(on_action);
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, FALSE);
  state_->thread = std::thread([context = state_->context, loop = state_->loop] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
}

// Unsubscribes under the lock, stops the loop, and joins the thread before the connection is
// closed and the loop and context are freed, so the handler is no longer running when they go.
NotifyBus::~NotifyBus() {
  GDBusConnection* bus = nullptr;
  {
    std::lock_guard guard(state_->lock);
    bus = std::exchange(state_->bus, nullptr);
    if (bus != nullptr && state_->subscription != 0) g_dbus_connection_signal_unsubscribe(bus, state_->subscription);
  }
  // Quit from inside the loop: a quit that came before the thread reached
  // g_main_loop_run would be forgotten and the loop would run for ever. The
  // caller never owns the context, so this goes through an idle source.
  g_main_context_invoke(
      state_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  if (state_->thread.joinable()) state_->thread.join();
  if (bus != nullptr) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

// Connects if needed; the server's answer is discarded, and only whether it came within 2 s
// counts.
std::string NotifyBus::permission() {
  GDBusConnection* bus = state_->connection();
  if (bus == nullptr) return "unsupported";
  GVariant* reply = g_dbus_connection_call_sync(bus, kServerName, kServerPath, kServerName, "GetServerInformation",
                                                nullptr, G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE,
                                                kPermissionWaitMs, nullptr, nullptr);
  if (reply == nullptr) return "unsupported";
  g_variant_unref(reply);
  return "granted";
}

namespace {

// True when the server reads bodies as markup: it says so with the
// "body-markup" capability.
bool server_reads_markup(GDBusConnection* bus) {
  // Asked on every post, so a server that changes its capabilities is followed; any failure counts
  // as plain text.
  GVariant* reply = g_dbus_connection_call_sync(bus, kServerName, kServerPath, kServerName, "GetCapabilities", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kNotifyBusTimeoutMs,
                                                nullptr, nullptr);
  if (reply == nullptr) return false;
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

}  // namespace

void NotifyBus::post(std::string_view identifier, std::string_view title, std::string_view body,
                     const std::vector<Button>& buttons) {
  GDBusConnection* bus = state_->connection();
  if (bus == nullptr) return;
  const std::string key(identifier);
  // 0 asks for a new notification; an identifier posted before passes its server id so the server
  // replaces it.
  uint32_t replaces = 0;
  {
    std::lock_guard guard(state_->lock);
    for (const auto& [posted, id] : state_->posted) {
      if (posted == key) replaces = id;
    }
  }
  // The summary is plain text to every server; only the body may be read as
  // markup, and texts from notes and the server are shown as written.
  const std::string summary(title);
  const std::string text = server_reads_markup(bus) ? markup_escaped(body) : std::string(body);
  // Pairs of action key and label: "default" with an empty label is the click on the notification
  // itself, so buttons {"end", "End recording"} give ["default", "", "end", "End recording"].
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "");
  for (const auto& [action, label] : buttons) {
    g_variant_builder_add(&actions, "s", action.c_str());
    g_variant_builder_add(&actions, "s", label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(state_->desktop_entry.c_str()));
  GErrorText failure;
  // No icon, and an expiry of -1, which leaves the timeout to the server.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kServerName, kServerPath, kServerName, "Notify",
      g_variant_new("(susssasa{sv}i)", state_->app_name.c_str(), replaces, "", summary.c_str(), text.c_str(), &actions,
                    &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyBusTimeoutMs, nullptr, &failure.error);
  if (reply == nullptr) {
    QLOG_WARN(kNotifyTarget, "notification failed: {}", failure.text());
    return;
  }
  uint32_t id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  // The list is searched again under the lock because other posts and withdrawals could change it
  // while the call ran; an existing entry keeps its place.
  std::lock_guard guard(state_->lock);
  auto it = std::find_if(state_->posted.begin(), state_->posted.end(), [&](const auto& p) { return p.first == key; });
  if (it != state_->posted.end()) {
    it->second = id;
  } else {
    state_->posted.emplace_back(key, id);
  }
}

// stable_partition keeps the non-matching entries in their order; the matching ids are erased
// under the lock and closed after it is released. Without a connection they are forgotten all the
// same, and nothing connects when no entry matched.
void NotifyBus::withdraw(const std::function<bool(std::string_view identifier)>& matches) {
  std::vector<uint32_t> taken;
  {
    std::lock_guard guard(state_->lock);
    auto kept = std::stable_partition(state_->posted.begin(), state_->posted.end(),
                                      [&](const auto& p) { return !matches(p.first); });
    for (auto it = kept; it != state_->posted.end(); ++it) taken.push_back(it->second);
    state_->posted.erase(kept, state_->posted.end());
  }
  if (taken.empty()) return;
  GDBusConnection* bus = state_->connection();
  if (bus == nullptr) return;
  for (uint32_t id : taken) {
    GErrorText failure;
    GVariant* reply = g_dbus_connection_call_sync(bus, kServerName, kServerPath, kServerName, "CloseNotification",
                                                  g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  kNotifyBusTimeoutMs, nullptr, &failure.error);
    if (reply != nullptr) {
      g_variant_unref(reply);
    } else {
      QLOG_WARN(kNotifyTarget, "notification withdrawal failed: {}", failure.text());
    }
  }
}

// Returns a copy taken under the lock, so later posts do not change it.
std::vector<std::string> NotifyBus::posted() const {
  std::lock_guard guard(state_->lock);
  std::vector<std::string> out;
  for (const auto& p : state_->posted) out.push_back(p.first);
  return out;
}

}  // namespace quillet::notifications
