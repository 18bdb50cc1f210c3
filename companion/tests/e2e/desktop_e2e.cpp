// Showing a file goes to the desktop's file browser on the session bus: a
// private bus with a stand-in for the file browser records what the program
// asked of it. (Notifications have their own tests in tests/awareness.)
#include "shell/desktop.h"
#include "support/session.h"
#include "notification_server.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace quillet;
using namespace std::chrono_literals;

namespace {

// Introspection data for one interface whose only method, ShowItems, takes an array of strings and
// one string; serve() registers the first interface parsed from it.
constexpr char kInterfaces[] = R"(<node>
  <interface name='org.freedesktop.FileManager1'>
    <method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>
  </interface>
</node>)";

// The file browser on a connection of their own, served by a thread of their own.
class DesktopStandIn {
 public:
  // Starts the serving thread, then waits at most ten seconds for owned_ to reach 1. On a timeout
  // the constructor still returns, and ready() reports false.
  DesktopStandIn() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, 10s, [this] { return owned_ == 1; });
  }
  // Quitting the loop lets serve() leave g_main_loop_run and free its objects, so join() can
  // return.
  ~DesktopStandIn() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool ready() {
    std::lock_guard lock(mutex_);
    return owned_ == 1;
  }
  // Hands back a copy taken under the lock, because on_call appends to calls_ from the serving
  // thread.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // A fresh context is pushed as this thread's default before the object is registered. GDBus
  // calls the vtable in the context that was default at registration, so on_call runs on this
  // thread's loop and not on the test's thread.
  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = test::connect_bus();
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    static const GDBusInterfaceVTable vtable{&DesktopStandIn::on_call, nullptr, nullptr, {}};
    if (bus) {
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // owned_ grows by one for each non-null RequestName reply, and the reply's result code is
      // not read.
      for (const char* name : {"org.freedesktop.FileManager1"}) {
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        std::lock_guard lock(mutex_);
        owned_ += reply ? 1 : 0;
      }
    }
    // Wakes the constructor whether or not the name was obtained, so a failure ends the wait at
    // once instead of after ten seconds.
    ready_.notify_all();
    g_main_loop_run(loop_);
    if (bus) g_object_unref(bus);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Handles ShowItems by recording one "show <uri>" per URI in the array and ignoring the second
  // argument. It holds the same lock as calls().
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* standin = static_cast<DesktopStandIn*>(self);
    std::lock_guard lock(standin->mutex_);
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) standin->calls_.push_back("show " + std::string(uri));
    g_variant_iter_free(uris);
    // The empty reply completes the call, so the caller is not left waiting for a timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  int owned_ = 0;
  std::vector<std::string> calls_;
};

// reveal gets a path with a "." segment, but the expected entry is the canonical folder plus
// "/a.jsonl". Exactly one URI must arrive, already normalised, for the vectors to compare equal.
TEST(Desktop, RevealShowsTheItem) {
  e2e::Session session;
  ASSERT_TRUE(session.ready());
  DesktopStandIn desktop;
  ASSERT_TRUE(desktop.ready());

  const std::filesystem::path folder = std::filesystem::path(session.home()) / "meetings";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "a.jsonl") << "{}\n";
  shell::desktop::reveal(folder / "." / "a.jsonl");

  EXPECT_EQ(desktop.calls(), (std::vector<std::string>{"show file://" + std::filesystem::canonical(folder).string() +
                                                       "/a.jsonl"}));
}

}  // namespace
