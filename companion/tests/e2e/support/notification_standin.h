#pragma once
// A stand-in for the desktop's notification server on the test's private
// session bus: it owns org.freedesktop.Notifications, answers the server
// information (so notifications count as permitted) and records each call as
// a line: "notify <app> replaces <id>: <title> / <body> [<action keys>]" and
// "close <id>".
#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillet::e2e {

class NotificationStandIn {
 public:
  NotificationStandIn();
  ~NotificationStandIn();
  bool ready();
  std::vector<std::string> calls();

 private:
  void serve();
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool owned_ = false;
  uint32_t next_id_ = 40;
  std::vector<std::string> calls_;
};

}  // namespace quillet::e2e
