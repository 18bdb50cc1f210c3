// The settings and start-at-login commands, called through the dispatcher as
// the pages call them.
#include "app/autostart.h"
#include "commands/builtin.h"
#include "commands/dispatcher.h"
#include "support/app_fixture.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

namespace quillet {
namespace {

namespace fs = std::filesystem;
using json::Value;

using Answer = test::CommandAnswer;
using test::read_text;

// Returns only the permission bits of the path, such as 0600. A failed stat is reported as a
// non-fatal test failure.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Each test gets its own fixture with a scratch directory, and a dispatcher on that fixture's
// runtime. XDG_CONFIG_HOME points into the scratch directory so autostart entries are written
// there, and it is removed again after the test.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda looks up fx.app each time a command runs instead of holding the App at
    // registration.
    builtin_commands::register_all(dispatcher, [this]() -> App& { return *fx.app; });
    ::setenv("XDG_CONFIG_HOME", (fx.dir.path() / "config").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

  // Sends the call as if from the "main" window. Both reply callbacks fulfil the same promise,
  // flagged ok or not, and the test blocks on the future until one of them runs.
  Answer call(std::string name, Value args) {
    std::promise<Answer> answer;
    dispatcher::Call c{std::move(name), std::move(args), {"main"},
                       dispatcher::Reply([&](const Value& v) { answer.set_value({true, v}); },
                                         [&](const Value& v) { answer.set_value({false, v}); })};
    EXPECT_TRUE(dispatcher.invoke(std::move(c)));
    return answer.get_future().get();
  }
  Answer update(Value patch) { return call("update_settings", Value{{"patch", std::move(patch)}}); }
  fs::path settings_file() const { return fx.dir.path() / "settings.json"; }

  // fx must stay declared before dispatcher: members are built in declaration order, and the
  // dispatcher takes fx's runtime executor.
  test::AppFixture fx{test::unreachable_base_url()};
  dispatcher::Dispatcher dispatcher{fx.runtime->executor()};
};

TEST_F(SettingsCommandsTest, UpdateSavesKeepsTheGuardedKeysAndTellsTheShell) {
  // The patch mixes accepted keys with the guarded hotkey and workspaces and an unknown key. The
  // answer is the whole settings object after saving.
  Answer a = update(Value{{"uiLanguage", "de"},
                          {"listTags", true},
                          {"hiddenCalendars", Value::array({"work"})},
                          {"hotkey", "ctrl+x"},
                          {"workspaces", Value{{"u1", "w1"}}},
                          {"unknownKey", 5}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["uiLanguage"], "de");
  EXPECT_EQ(a.value["listTags"], true);
  EXPECT_EQ(a.value["hotkey"], "alt+shift+Space");  // changes only through set_hotkey
  // The patch's workspaces are ignored, and the stored value stays an empty object.
  EXPECT_EQ(a.value["workspaces"], Value::object());
  EXPECT_EQ(fx.state->settings().ui_language, "de");
  // Loading the file back gives the same value as the answer, so what is on disk matches what was
  // returned.
  EXPECT_EQ(settings::Settings::load(settings_file()).to_value().value(), a.value);
  EXPECT_EQ(mode_of(settings_file()), 0600u);
  // Changing the language relabels the menus first. Each update in this test then forgets the
  // calendar and broadcasts settings-changed with the full settings as payload.
  EXPECT_EQ(fx.shell.calls(),
            (std::vector<std::string>{"relabel_menus", "forget_calendar", "event:settings-changed"}));
  EXPECT_EQ(fx.shell.events("settings-changed").at(0), a.value);
  EXPECT_EQ(call("get_settings", Value::object()).value, a.value);

  // Same language, call prompt switched off: the call watch wakes, the menus stay.
  fx.shell.clear();
  ASSERT_TRUE(update(Value{{"uiLanguage", "de"}, {"callPrompt", false}}).ok);
  EXPECT_EQ(fx.shell.calls(),
            (std::vector<std::string>{"wake_call_watch", "forget_calendar", "event:settings-changed"}));

  // A patch that is not an object changes nothing but still saves and tells.
  fx.shell.clear();
  Answer same = update(Value("not an object"));
  ASSERT_TRUE(same.ok);
  // callPrompt keeps the false set by the previous update.
  EXPECT_EQ(same.value["callPrompt"], false);
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"forget_calendar", "event:settings-changed"}));
}

TEST_F(SettingsCommandsTest, UpdateFailuresLeaveEverythingAsItWas) {
  const settings::Settings before = fx.state->settings();

  // A known key of the wrong type, even one that a patch never changes.
  for (const Value& patch : {Value{{"callPrompt", "yes"}}, Value{{"hotkey", 3}}, Value{{"uiLanguage", "de"}, {"workspaces", Value::array()}}}) {
    Answer a = update(patch);
    EXPECT_FALSE(a.ok) << patch.dump();
    // Every refusal comes back as kind "internal" with a non-empty message.
    EXPECT_EQ(a.value["kind"], "internal");
    EXPECT_FALSE(a.value["message"].get<std::string>().empty());
  }
  // None of the refused patches wrote anything, so no settings file exists yet.
  EXPECT_FALSE(fs::exists(settings_file()));

  // The file cannot be replaced: the I/O error's text, the copy in memory unchanged.
  fs::create_directories(settings_file() / "occupied");
  Answer a = update(Value{{"uiLanguage", "ja"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value["kind"], "internal");
  EXPECT_EQ(fx.state->settings().to_value().value(), before.to_value().value());
  // On failure the shell is not told about anything.
  EXPECT_TRUE(fx.shell.calls().empty());

  // An argument missing is refused before any work.
  Answer refused = call("update_settings", Value::object());
  EXPECT_FALSE(refused.ok);
}

TEST_F(SettingsCommandsTest, LaunchAtLoginWritesAndRemovesThePrivateAutostartEntry) {
  // The entry lands under the XDG_CONFIG_HOME set in SetUp.
  const fs::path entry = fx.dir.path() / "config" / "autostart" / "app.quillet.companion.desktop";
  EXPECT_EQ(call("get_launch_at_login", Value::object()).value, false);

  Answer on = call("set_launch_at_login", Value{{"enabled", true}});
  ASSERT_TRUE(on.ok) << on.value.dump();
  EXPECT_EQ(on.value, nullptr);
  ASSERT_TRUE(fs::exists(entry));
  // The entry file is readable only by its owner, and the autostart folder only by its owner.
  EXPECT_EQ(mode_of(entry), 0600u);
  EXPECT_EQ(mode_of(entry.parent_path()), 0700u);
  const fs::path program = fs::read_symlink("/proc/self/exe");
  ASSERT_TRUE(program.is_absolute());
  // The Exec line must hold the running test binary's absolute path in double quotes.
  EXPECT_NE(read_text(entry).find("\nExec=\"" + program.string() + "\"\n"), std::string::npos) << read_text(entry);
  EXPECT_EQ(call("get_launch_at_login", Value::object()).value, true);

  ASSERT_TRUE(call("set_launch_at_login", Value{{"enabled", false}}).ok);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(call("get_launch_at_login", Value::object()).value, false);
  EXPECT_TRUE(call("set_launch_at_login", Value{{"enabled", false}}).ok);  // already off

  // No configuration folder can be found: the facility's error text.
  ::unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string saved_home = home ? home : "";
  ::setenv("HOME", "relative", 1);
  Answer failed = call("set_launch_at_login", Value{{"enabled", true}});
  ::setenv("HOME", saved_home.c_str(), 1);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value["kind"], "internal");
}

TEST(AutostartTest, ExecQuotesAndEscapesThePath) {
  const std::string text = autostart::entry_text("/opt/my apps/a$b\"c\\d%e");
  // Inside the quoted Exec value, after C++ unescaping, $ becomes \\$, " becomes \\", a backslash
  // becomes four backslashes and % becomes %%. The space stays as it is.
  EXPECT_NE(text.find("\nExec=\"/opt/my apps/a\\\\$b\\\\\"c\\\\\\\\d%%e\"\n"), std::string::npos) << text;
  // rfind with position 0 only matches at the start, so this checks that the text begins with the
  // header lines.
  EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
}

}  // namespace
}  // namespace quillet
