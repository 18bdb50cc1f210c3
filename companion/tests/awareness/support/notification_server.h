#pragma once
// A notification server of the test's own on the session bus that
// DBUS_SESSION_BUS_ADDRESS names: it owns org.freedesktop.Notifications,
// answers the server information (so notifications count as permitted) and
// records every call as a line of text, "notify <app> replaces <id>: <title> /
// <body> [<action|label|...>] entry <desktop entry>" or "close <id>", giving
// ids from 41 on. With `markup` it announces "body-markup".
#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillet::test {

// A connection of its own to the session bus.
GDBusConnection* connect_bus();
// Emits ActionInvoked as the notification interface would, from `bus`.
void emit_action(GDBusConnection* bus, uint32_t id, const char* action);

class NotificationServer {
 public:
  explicit NotificationServer(bool markup = false);
  ~NotificationServer();
  bool ready();
  std::vector<std::string> calls();
  // The server's own ActionInvoked.
  void click(uint32_t id, const char* action);

 private:
  void serve();
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  bool markup_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool owned_ = false;
  uint32_t next_id_ = 40;
  std::vector<std::string> calls_;
};

}  // namespace quillet::test
