// The notification layer against a notification server of the test's own on
// a private session bus: what reaches the server (identifiers become numeric
// ids that replace and close, buttons, the desktop-entry hint, escaped
// bodies), and which signals count: the server's click does what the
// identifier says, the same signal from another connection does nothing.
#include "app_fixture.h"
#include "app/peer.h"
#include "awareness/notifications.h"
#include "awareness/notify_bus.h"
#include "notification_server.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

extern char** environ;

namespace quillet::test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// A dbus-daemon of the test's own, named by DBUS_SESSION_BUS_ADDRESS while it lives.
class PrivateBus {
 public:
  PrivateBus() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=3", nullptr};
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    pollfd p{out[0], POLLIN, 0};
    char buffer[512];
    while (address_.find('\n') == std::string::npos && ::poll(&p, 1, 10'000) > 0) {
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      address_.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (auto nl = address_.find('\n'); nl != std::string::npos) address_.resize(nl);
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  bool ready() const { return pid_ > 0 && !address_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string address_;
};


class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bus.ready()); }

  PrivateBus bus;
  AppFixture fx{unreachable_base_url()};
  const words::Words& en = words::for_language("en");
};

TEST_F(NotificationsTest, IdentifiersReplaceAndWithdrawByPrefixWithTheirButtons) {
  NotificationServer server;
  ASSERT_TRUE(server.ready());
  notifications::Notifier notifier(*fx.app);

  notifier.show_call("Zoom", std::nullopt, "Call in Zoom", "Record the meeting in Quillet?", en);  // 41
  notifier.show_call("Zoom", "k:abc", "Weekly sync", "Call in Zoom. Record into this meeting?", en);  // 42
  notifier.show_call("Zoom2", std::nullopt, "Call in Zoom2", "b", en);                                // 43
  notifier.show_meeting("ended", "Has the call ended?", "Recording “Weekly sync” continues.", "n1", en);  // 44
  notifier.show_event_start("k9", "Weekly sync", "is starting", en);                                  // 45
  notifier.show_meeting("summary", "Meeting summary is ready", "Weekly sync", "n1", en);              // 46
  notifier.show_meeting("summary", "The meeting summary failed. Open it to try again", "Weekly sync", "n1", en);
  EXPECT_EQ(notifier.posted(), (Strings{"call.Zoom", "call.Zoom#k:abc", "call.Zoom2", "meeting.ended.n1", "event.k9",
                                        "meeting.summary.n1"}));
  notifier.withdraw_call("Zoom");
  notifier.withdraw_call("Zoom");  // nothing left to close
  notifier.withdraw_ended();
  notifier.withdraw_event_starts();
  notifier.show_call("Zoom", std::nullopt, "Call in Zoom", "again", en);  // new, not a replacement
  notifier.withdraw_calls();

  const std::string entry = " entry app.quillet.companion";
  EXPECT_EQ(server.calls(),
            (Strings{
                "notify Quillet replaces 0: Call in Zoom / Record the meeting in Quillet? [default||record|Record]" + entry,
                "notify Quillet replaces 0: Weekly sync / Call in Zoom. Record into this meeting? "
                "[default||record|Record]" + entry,
                "notify Quillet replaces 0: Call in Zoom2 / b [default||record|Record]" + entry,
                "notify Quillet replaces 0: Has the call ended? / Recording “Weekly sync” continues. "
                "[default||end|End recording|keep|Keep going]" + entry,
                "notify Quillet replaces 0: Weekly sync / is starting [default||join|Join and record]" + entry,
                "notify Quillet replaces 0: Meeting summary is ready / Weekly sync [default|]" + entry,
                "notify Quillet replaces 46: The meeting summary failed. Open it to try again / Weekly sync "
                "[default|]" + entry,
                "close 41",
                "close 42",
                "close 44",
                "close 45",
                "notify Quillet replaces 0: Call in Zoom / again [default||record|Record]" + entry,
                "close 43",
                "close 48",
            }));
  EXPECT_EQ(notifier.posted(), (Strings{"meeting.summary.n1"}));
}

// A failure the user would not see otherwise: shown under the program's name,
// with the click action only, and a click on it does nothing.
TEST_F(NotificationsTest, ANoticeSaysAFailureWithoutButtons) {
  NotificationServer server;
  ASSERT_TRUE(server.ready());
  notifications::Notifier notifier(*fx.app);
  notifier.show_notice("no-browser", en.no_browser);
  notifier.show_notice("no-browser", en.no_browser);  // replaces, not piles up
  EXPECT_EQ(server.calls(),
            (Strings{"notify Quillet replaces 0: Quillet / " + std::string(en.no_browser) +
                         " [default|] entry app.quillet.companion",
                     "notify Quillet replaces 41: Quillet / " + std::string(en.no_browser) +
                         " [default|] entry app.quillet.companion"}));
  EXPECT_FALSE(notifications::parse_response("quillet.no-browser", "default").has_value());
}

TEST_F(NotificationsTest, ButtonsTakeTheInterfaceLanguage) {
  NotificationServer server;
  ASSERT_TRUE(server.ready());
  notifications::Notifier notifier(*fx.app);
  const auto& de = words::for_language("de");
  notifier.show_call("Zoom", std::nullopt, words::fill(de.call_in, "{app}", "Zoom"), std::string(de.record_prompt), de);
  auto calls = server.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("[default||record|" + std::string(de.record) + "]"), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find(std::string(de.record_prompt)), std::string::npos) << calls[0];
  EXPECT_NE(de.record, en.record);
}

// A note's title in a body is shown as written, never as the link or picture
// it spells out: a server that reads markup gets it escaped, one that does
// not gets it as it is. The summary is plain text to every server.
TEST_F(NotificationsTest, BodiesAreEscapedOnlyForServersThatReadMarkup) {
  const std::string title = "<a href=\"https://evil.example\">Q&A</a> <img src=x>";
  const std::string entry = " [default|] entry app.quillet.companion";
  {
    NotificationServer plain;
    ASSERT_TRUE(plain.ready());
    notifications::Notifier notifier(*fx.app);
    notifier.show_meeting("summary", "R&D <b>", title, "n1", en);
    EXPECT_EQ(plain.calls(), (Strings{"notify Quillet replaces 0: R&D <b> / " + title + entry}));
  }
  NotificationServer markup(true);
  ASSERT_TRUE(markup.ready());
  notifications::Notifier notifier(*fx.app);
  notifier.show_meeting("summary", "R&D <b>", title, "n1", en);
  EXPECT_EQ(markup.calls(), (Strings{"notify Quillet replaces 0: R&D <b> / &lt;a href=\"https://evil.example\"&gt;"
                                     "Q&amp;A&lt;/a&gt; &lt;img src=x&gt;" + entry}));
}

TEST_F(NotificationsTest, WithoutAServerNothingIsShownAndNothingIsRemembered) {
  notifications::Notifier notifier(*fx.app);
  notifier.show_call("Zoom", std::nullopt, "Call in Zoom", "b", en);
  notifier.show_meeting("summary", "t", "b", "n1", en);
  EXPECT_TRUE(notifier.posted().empty());
}

// The destructor quits the layer's loop; a quit made before its thread
// reached the loop used to be lost and the join waited for ever.
TEST(NotifyBusLifetime, MadeAndDroppedAtOnceItStopsItsThread) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([done] {
    for (int i = 0; i < 200; ++i) {
      notifications::NotifyBus bus("Quillet", "app.quillet", nullptr);
    }
    done->set_value();
  }).detach();  // left behind, hung, if a quit is lost
  EXPECT_EQ(finished.wait_for(60s), std::future_status::ready);
}

TEST_F(NotificationsTest, OnlyTheServersSignalsForOurIdsCount) {
  NotificationServer server;
  ASSERT_TRUE(server.ready());
  notifications::Notifier notifier(*fx.app);
  notifier.show_meeting("summary", "Meeting summary is ready", "Weekly sync", "n1", en);  // 41
  notifier.show_meeting("ended", "Has the call ended?", "b", "n2", en);                   // 42

  // Another connection forges the server's signals: nothing happens.
  GDBusConnection* forger = connect_bus();
  ASSERT_NE(forger, nullptr);
  emit_action(forger, 41, "default");
  emit_action(forger, 42, "keep");
  // The server names an id that we never posted: nothing either.
  server.click(7, "default");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(fx.shell.calls().empty()) << fx.shell.calls().front();

  // The server's own click opens the note of the identifier.
  server.click(41, "default");
  EXPECT_TRUE(AppFixture::eventually([&] { return !fx.shell.calls().empty(); }));
  EXPECT_EQ(fx.shell.calls(), (Strings{"open_note:n1@-"}));
  g_dbus_connection_close_sync(forger, nullptr, nullptr);
  g_object_unref(forger);
}

TEST_F(NotificationsTest, TheOtherDesktopProgramRunsWhileItsBusNameHasAnOwner) {
  EXPECT_FALSE(peer::desktop_running());
  GDBusConnection* other = connect_bus();
  ASSERT_NE(other, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(other, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "app.quillet.desktop", 0u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  // Followed through the bus's signals, which reach this program a moment later.
  EXPECT_TRUE(AppFixture::eventually([] { return peer::desktop_running(); }));
  g_dbus_connection_close_sync(other, nullptr, nullptr);
  g_object_unref(other);
  EXPECT_TRUE(AppFixture::eventually([] { return !peer::desktop_running(); }));
}

}  // namespace
}  // namespace quillet::test
