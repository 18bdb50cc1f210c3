// Notifications and showing a file go to the desktop's services on the
// session bus: a private bus with stand-ins for the notification server and
// the file browser records what the program asked of them.
#include "shell/desktop.h"
#include "support/session.h"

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

constexpr char kInterfaces[] = R"(<node>
  <interface name='org.freedesktop.Notifications'>
    <method name='Notify'>
      <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>
      <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>
      <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>
    </method>
    <method name='CloseNotification'><arg type='u' direction='in'/></method>
    <method name='GetCapabilities'><arg type='as' direction='out'/></method>
  </interface>
  <interface name='org.freedesktop.FileManager1'>
    <method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>
  </interface>
</node>)";

// Both services on a connection of their own, served by a thread of their own.
class DesktopStandIn {
 public:
  // `capabilities`: what GetCapabilities answers.
  explicit DesktopStandIn(std::vector<std::string> capabilities = {"body"}) : capabilities_(std::move(capabilities)) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, 10s, [this] { return owned_ == 2; });
  }
  ~DesktopStandIn() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool ready() {
    std::lock_guard lock(mutex_);
    return owned_ == 2;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    static const GDBusInterfaceVTable vtable{&DesktopStandIn::on_call, nullptr, nullptr, {}};
    if (bus) {
      g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[1], &vtable, this,
                                        nullptr, nullptr);
      for (const char* name : {"org.freedesktop.Notifications", "org.freedesktop.FileManager1"}) {
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        std::lock_guard lock(mutex_);
        owned_ += reply ? 1 : 0;
      }
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    if (bus) g_object_unref(bus);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* standin = static_cast<DesktopStandIn*>(self);
    std::lock_guard lock(standin->mutex_);
    if (std::string(method) == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces = 0;
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                    nullptr);
      standin->calls_.push_back("notify " + std::string(app) + " replaces " + std::to_string(replaces) + ": " +
                                summary + " / " + body);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++standin->next_id_));
      return;
    }
    if (std::string(method) == "GetCapabilities") {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
      for (const auto& capability : standin->capabilities_) g_variant_builder_add(&list, "s", capability.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
      return;
    }
    if (std::string(method) == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      standin->calls_.push_back("close " + std::to_string(id));
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) standin->calls_.push_back("show " + std::string(uri));
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::vector<std::string> capabilities_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  int owned_ = 0;
  uint32_t next_id_ = 40;
  std::vector<std::string> calls_;
};

TEST(Desktop, NotificationsReplaceTheirOwnEarlierOneAndRevealShowsTheItem) {
  e2e::Session session;
  ASSERT_TRUE(session.ready());
  DesktopStandIn desktop;
  ASSERT_TRUE(desktop.ready());

  shell::desktop::post_notification("meeting.summary.n1", "Meeting summary is ready", "Weekly sync");
  shell::desktop::post_notification("meeting.summary.n2", "Meeting summary is ready", "");
  shell::desktop::post_notification("meeting.summary.n1", "The meeting summary failed. Open it to try again",
                                    "Weekly sync");
  const std::filesystem::path folder = std::filesystem::path(session.home()) / "meetings";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "a.jsonl") << "{}\n";
  shell::desktop::reveal(folder / "." / "a.jsonl");

  EXPECT_EQ(desktop.calls(), (std::vector<std::string>{
                                 "notify Quillet replaces 0: Meeting summary is ready / Weekly sync",
                                 "notify Quillet replaces 0: Meeting summary is ready / ",
                                 "notify Quillet replaces 41: The meeting summary failed. Open it to try again / "
                                 "Weekly sync",
                                 "show file://" + std::filesystem::canonical(folder).string() +
                                     "/a.jsonl"}));
}

TEST(Desktop, WithdrawingClosesOnlyTheMatchingNotificationsAndForgetsThem) {
  e2e::Session session;
  ASSERT_TRUE(session.ready());
  DesktopStandIn desktop;
  ASSERT_TRUE(desktop.ready());

  shell::desktop::post_notification("meeting.ended.n1", "Has the meeting ended?", "a");     // 41
  shell::desktop::post_notification("meeting.stopped.n1", "Recording stopped", "a");        // 42
  shell::desktop::post_notification("meeting.ended.n2", "Has the meeting ended?", "b");     // 43
  shell::desktop::post_notification("meeting.endedx.n3", "Not a question", "c");            // 44
  shell::desktop::withdraw_notifications("meeting.ended.");
  shell::desktop::withdraw_notifications("meeting.ended.");  // nothing is left to close
  shell::desktop::post_notification("meeting.ended.n1", "Has the meeting ended?", "again");  // new, not a replacement
  shell::desktop::post_notification("meeting.stopped.n1", "Recording stopped", "again");     // still replaces 42

  EXPECT_EQ(desktop.calls(), (std::vector<std::string>{
                                 "notify Quillet replaces 0: Has the meeting ended? / a",
                                 "notify Quillet replaces 0: Recording stopped / a",
                                 "notify Quillet replaces 0: Has the meeting ended? / b",
                                 "notify Quillet replaces 0: Not a question / c",
                                 "close 41",
                                 "close 43",
                                 "notify Quillet replaces 0: Has the meeting ended? / again",
                                 "notify Quillet replaces 42: Recording stopped / again",
                             }));
}

// A note's title in a body is shown as written: a server that renders markup
// gets it escaped, one that does not gets it as it is.
TEST(Desktop, BodiesAreEscapedForServersThatRenderMarkup) {
  e2e::Session session;
  ASSERT_TRUE(session.ready());
  const std::string title = "<a href=\"https://evil.example\">Q&A</a> <img src=x>";
  {
    DesktopStandIn markup({"body", "body-markup"});
    ASSERT_TRUE(markup.ready());
    shell::desktop::post_notification("meeting.summary.n1", "Meeting summary is ready", title);
    EXPECT_EQ(markup.calls(),
              (std::vector<std::string>{"notify Quillet replaces 0: Meeting summary is ready / &lt;a "
                                        "href=\"https://evil.example\"&gt;Q&amp;A&lt;/a&gt; &lt;img src=x&gt;"}));
  }
  DesktopStandIn plain({"body"});
  ASSERT_TRUE(plain.ready());
  shell::desktop::post_notification("meeting.summary.n2", "Meeting summary is ready", title);
  EXPECT_EQ(plain.calls(), (std::vector<std::string>{"notify Quillet replaces 0: Meeting summary is ready / " + title}));
}

}  // namespace
