// The hotkey and shortcut commands through the dispatcher, with the desktop's
// global-shortcut layer recorded by the fixture's shell (which refuses the
// hotkeys in its `taken` set), and what a press does.
#include "commands/builtin.h"
#include "commands/dispatcher.h"
#include "shortcuts/hotkey_bindings.h"
#include "support/app_fixture.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>

namespace quillet {
namespace {

namespace fs = std::filesystem;
using json::Value;

using Answer = test::CommandAnswer;
using test::read_text;

// target builds the kind/value object that names what a binding acts on. internal builds the error
// value an internal failure answers with.
Value target(const char* kind, const char* value) { return Value{{"kind", kind}, {"value", value}}; }
Value internal(const std::string& message) { return Value{{"kind", "internal"}, {"message", message}}; }

class ShortcutCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { builtin_commands::register_all(dispatcher, [this]() -> App& { return *fx.app; }); }

  // Calls come from the "settings" window unless another label is given, which matters for
  // shortcut_capture.
  Answer call(std::string name, Value args, std::string window = "settings") {
    std::promise<Answer> answer;
    dispatcher::Call c{std::move(name), std::move(args), {std::move(window)},
                       dispatcher::Reply([&](const Value& v) { answer.set_value({true, v}); },
                                         [&](const Value& v) { answer.set_value({false, v}); })};
    EXPECT_TRUE(dispatcher.invoke(std::move(c)));
    return answer.get_future().get();
  }
  Answer set_hotkey(Value args) { return call("set_hotkey", std::move(args)); }
  Answer save(const Value& t, const char* title, const char* hotkey) {
    return call("save_shortcut", Value{{"target", t}, {"title", title}, {"hotkey", hotkey}});
  }
  // Signs in as the owner and reloads that user's bindings. The shell log is then cleared so setup
  // calls are not counted.
  void sign_in(const std::string& owner = "u1") {
    fx.state->replace_session(state::Session{"token", std::nullopt, owner});
    shortcuts::reload(*fx.app);
    fx.shell.clear();
  }
  void press(const char* text, bool pressed = true) {
    // The text must parse, because the result is dereferenced. Press and release go straight to
    // the shortcut handler, skipping the dispatcher.
    shortcuts::on_shortcut(*fx.app, *hotkey::parse(text), pressed);
  }
  // The calls so far once the posted actions ran, sorted: actions run as
  // tasks, in any order.
  std::vector<std::string> calls(size_t count) {
    // Waits until at least count calls are logged or eventually gives up. In the second case the
    // shorter list is returned and the comparison fails.
    test::AppFixture::eventually([&] { return fx.shell.calls().size() >= count; });
    auto out = fx.shell.calls();
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path shortcuts_file() const { return fx.dir.path() / "shortcuts.json"; }
  fs::path settings_file() const { return fx.dir.path() / "settings.json"; }

  test::AppFixture fx{test::unreachable_base_url()};
  dispatcher::Dispatcher dispatcher{fx.runtime->executor()};
};

TEST_F(ShortcutCommandsTest, SetHotkeyAnswersWithTheCodesAndRegistersOnlyWhatChanged) {
  sign_in();
  ASSERT_TRUE(save(target("tag", "work"), "Work", "ctrl+W").ok);
  ASSERT_TRUE(set_hotkey(Value{{"target", "compose"}, {"hotkey", "ctrl+shift+N"}}).ok);
  // Registering this canonical text now fails with hotkey_taken.
  fx.shell.taken = {"control+alt+KeyT"};
  fx.shell.clear();

  struct Case {
    Value args;
    std::optional<Value> error;                 // nullopt: succeeds
    std::vector<std::string> shell_calls;       // the global-shortcut layer's calls
  };
  // The cases share state and run in order. Without "target", the main hotkey is changed, and its
  // default is alt+shift+Space. The duplicate rows clash in turn with the "Work" binding, whose
  // title the message names, with the compose hotkey, and with the main hotkey. Case and spacing
  // do not matter, and the refusals other than taken register nothing. The last row registers the
  // new hotkey before letting go of the old one.
  const Case cases[] = {
      {Value{{"hotkey", "shift+K"}}, internal("hotkey_invalid"), {}},
      {Value{{"hotkey", "alt+Kay"}}, internal("hotkey_invalid"), {}},
      {Value{{"hotkey", "W+ctrl"}}, internal("hotkey_invalid"), {}},
      {Value{{"hotkey", "Ctrl+w"}}, internal("hotkey_duplicate:Work"), {}},
      {Value{{"hotkey", "shift+ctrl+n"}}, internal("hotkey_duplicate"), {}},
      {Value{{"target", "compose"}, {"hotkey", "Alt+Shift+Space"}}, internal("hotkey_duplicate"), {}},
      {Value{{"hotkey", "ctrl+alt+T"}}, internal("hotkey_taken"), {"register:control+alt+KeyT"}},
      // The same hotkey written otherwise: nothing registered, the new text stored.
      {Value{{"hotkey", " Alt+Shift+Space "}}, std::nullopt, {"event:settings-changed"}},
      {Value{{"target", "main"}, {"hotkey", "ctrl+alt+M"}}, std::nullopt,
       {"register:control+alt+KeyM", "unregister:shift+alt+Space", "event:settings-changed"}},
  };
  for (const Case& c : cases) {
    fx.shell.clear();
    const std::string before = read_text(settings_file());
    Answer a = set_hotkey(c.args);
    if (c.error) {
      EXPECT_FALSE(a.ok) << c.args.dump();
      EXPECT_EQ(a.value, *c.error) << c.args.dump();
      // A refusal leaves the settings file byte for byte as it was.
      EXPECT_EQ(read_text(settings_file()), before) << c.args.dump();
    } else {
      EXPECT_TRUE(a.ok) << c.args.dump() << a.value.dump();
    }
    EXPECT_EQ(fx.shell.calls(), c.shell_calls) << c.args.dump();
  }
  // Only the last case changed the main hotkey.
  EXPECT_EQ(fx.state->settings().hotkey, "ctrl+alt+M");

  // Blanks clear the compose hotkey (null) and let it go; an empty main hotkey is stored as "".
  fx.shell.clear();
  Answer cleared = set_hotkey(Value{{"target", "compose"}, {"hotkey", "   "}});
  ASSERT_TRUE(cleared.ok);
  EXPECT_EQ(cleared.value["composeHotkey"], nullptr);
  cleared = set_hotkey(Value{{"hotkey", ""}});
  ASSERT_TRUE(cleared.ok);
  EXPECT_EQ(cleared.value["hotkey"], "");
  // The canonical text puts shift before control, so the compose hotkey ctrl+shift+N is let go as
  // shift+control+KeyN.
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"unregister:shift+control+KeyN", "event:settings-changed",
                                                        "unregister:control+alt+KeyM", "event:settings-changed"}));
}

TEST_F(ShortcutCommandsTest, SetHotkeyRegistersTheSameHotkeyAgainWhenItsRegistrationHadFailed) {
  fx.shell.taken = {"shift+alt+Space"};
  // The shell refuses the main hotkey at start, so it is stored but not live.
  settings::register_hotkeys(*fx.app, fx.state->settings());  // at start: refused, logged
  fx.shell.taken.clear();
  fx.shell.clear();
  // The stored text is unchanged, but because its registration had failed it is registered again.
  Answer a = set_hotkey(Value{{"hotkey", "alt+shift+Space"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"register:shift+alt+Space", "event:settings-changed"}));
  // Now it is live: the same hotkey again registers nothing.
  fx.shell.clear();
  ASSERT_TRUE(set_hotkey(Value{{"hotkey", "alt+shift+Space"}}).ok);
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"event:settings-changed"}));
}

TEST_F(ShortcutCommandsTest, ASaveThatCannotBeWrittenLeavesEverythingAsItWas) {
  sign_in();
  fs::create_directories(fx.dir.path() / "shortcuts.json.tmp" / "blocked");  // the temporary file cannot be made
  fs::create_directories(fx.dir.path() / "settings.json.tmp" / "blocked");
  // Each save registers the new hotkey, fails to write, and then unregisters it again before
  // answering hotkey_save_failed.
  EXPECT_EQ(save(target("note", "n1"), "Note", "ctrl+1").value, internal("hotkey_save_failed"));
  EXPECT_EQ(set_hotkey(Value{{"hotkey", "ctrl+2"}}).value, internal("hotkey_save_failed"));
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"register:control+Digit1", "unregister:control+Digit1",
                                                        "register:control+Digit2", "unregister:control+Digit2"}));
  EXPECT_EQ(call("get_shortcuts", Value::object()).value, Value::array());
  EXPECT_EQ(fx.state->settings().hotkey, "alt+shift+Space");
}

TEST_F(ShortcutCommandsTest, BindingsAreSavedRenamedAndDeleted) {
  // Signed out: refused, nothing written.
  EXPECT_EQ(save(target("note", "n1"), "Plan", "ctrl+P").value, (Value{{"kind", "unauthorized"}}));
  EXPECT_FALSE(fs::exists(shortcuts_file()));
  sign_in();

  // The main hotkey is named "popover" in the clash message, and pressing it logs action:popover.
  EXPECT_EQ(save(target("note", "n1"), "Plan", "shift+alt+space").value, internal("hotkey_duplicate:popover"));
  // A target whose value is blank is refused as invalid.
  EXPECT_EQ(save(target("note", " "), "Plan", "ctrl+P").value, internal("hotkey_invalid"));
  fx.shell.taken = {"control+KeyX"};
  EXPECT_EQ(save(target("note", "n1"), "Plan", "ctrl+X").value, internal("hotkey_taken"));

  // The surrounding spaces are trimmed before the hotkey is stored.
  Answer a = save(target("note", "n1"), "Plan", " ctrl+P ");
  ASSERT_TRUE(a.ok) << a.value.dump();
  // The id is the target's JSON text. The answer is the user's whole binding list.
  const Value plan{{"id", "{\"kind\":\"note\",\"value\":\"n1\"}"},
                   {"target", target("note", "n1")},
                   {"title", "Plan"},
                   {"hotkey", "ctrl+P"},
                   {"registered", true}};
  EXPECT_EQ(a.value, Value::array({plan}));
  struct stat st {};
  ASSERT_EQ(::stat(shortcuts_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file is keyed by the JSON array of base URL and owner, written as an escaped string inside
  // the file's JSON.
  EXPECT_NE(read_text(shortcuts_file()).find("[\\\"" + fx.state->base_url() + "\\\",\\\"u1\\\"]"), std::string::npos);
  // A hotkey that differs only in letter case still clashes, and the message names the binding it
  // clashes with.
  EXPECT_EQ(save(target("tag", "t"), "Tag", "ctrl+p").value, internal("hotkey_duplicate:Plan"));

  ASSERT_TRUE(save(target("tag", "t"), "Tag", "ctrl+T").ok);
  fx.shell.clear();
  // The same target again with a new hotkey: replaced, moved to the end, the old hotkey let go.
  a = save(target("note", "n1"), "Plan 2", "ctrl+Q");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value.size(), 2u);
  EXPECT_EQ(a.value[1]["title"], "Plan 2");
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"register:control+KeyQ", "unregister:control+KeyP",
                                                        "event:shortcuts-changed"}));
  // The same hotkey again: nothing registered, still written and announced.
  fx.shell.clear();
  // Ctrl+q is the same hotkey as ctrl+Q, so nothing is registered, but the new text is stored, as
  // the later list shows.
  ASSERT_TRUE(save(target("note", "n1"), "Plan 3", "Ctrl+q").ok);
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"event:shortcuts-changed"}));

  // Renaming onto a target that already has a binding is refused.
  EXPECT_EQ(call("rename_shortcut", Value{{"old", target("note", "n1")}, {"next", target("tag", "t")}, {"title", "x"}})
                .value,
            internal("hotkey_duplicate"));
  Answer renamed =
      call("rename_shortcut", Value{{"old", target("note", "n1")}, {"next", target("topic", "Q3")}, {"title", "Q3"}});
  ASSERT_TRUE(renamed.ok);
  EXPECT_EQ(renamed.value, nullptr);
  Value list = call("get_shortcuts", Value::object()).value;
  EXPECT_EQ(list[1]["id"], "{\"kind\":\"topic\",\"value\":\"Q3\"}");
  // The renamed binding keeps its place and hotkey and gets a new id from its new target.
  EXPECT_EQ(list[1]["hotkey"], "Ctrl+q");

  fx.shell.clear();
  // Deleting answers with the remaining bindings and lets go of the deleted binding's hotkey.
  Answer deleted = call("delete_shortcut", Value{{"id", "{\"kind\":\"tag\",\"value\":\"t\"}"}});
  ASSERT_TRUE(deleted.ok);
  EXPECT_EQ(deleted.value.size(), 1u);
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"unregister:control+KeyT", "event:shortcuts-changed"}));
  const std::string file = read_text(shortcuts_file());
  Answer unknown = call("delete_shortcut", Value{{"id", "nothing"}});
  EXPECT_EQ(unknown.value.size(), 1u);
  // An unknown id answers with the unchanged list and does not rewrite the file.
  EXPECT_EQ(read_text(shortcuts_file()), file);
}

TEST_F(ShortcutCommandsTest, ReloadRegistersTheUsersBindingsAndMarksClashes) {
  const std::string key = shortcuts::store_key(fx.state->base_url(), "u1");
  // Each binding uses its value as its title too.
  auto binding = [](const char* value, const char* hotkey) {
    shortcuts::Target t{shortcuts::TargetKind::Note, value};
    return shortcuts::Binding{shortcuts::binding_id(t), t, value, hotkey};
  };
  // b repeats a's hotkey in another case, c repeats the main hotkey and d is a bare key. The last
  // binding belongs to another user.
  shortcuts::Document document{
      {key, {binding("a", "ctrl+1"), binding("b", "Ctrl+1"), binding("c", "alt+shift+space"), binding("d", "K")}},
      {shortcuts::store_key(fx.state->base_url(), "someone else"), {binding("z", "ctrl+9")}}};
  ASSERT_TRUE(shortcuts::save_document(shortcuts_file(), document));
  fx.state->replace_session(state::Session{"token", std::nullopt, "u1"});
  shortcuts::reload(*fx.app);
  Value list = call("get_shortcuts", Value::object()).value;
  ASSERT_EQ(list.size(), 4u);
  std::vector<bool> registered;
  for (const Value& v : list) registered.push_back(v["registered"].get<bool>());
  EXPECT_EQ(registered, (std::vector<bool>{true, false, false, false}));
  // Only a's hotkey is registered, and the other user's binding is never loaded.
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"register:control+Digit1", "event:shortcuts-changed"}));
}

TEST_F(ShortcutCommandsTest, APressActsOnceUntilReleasedAndCaptureOnlyReportsIt) {
  sign_in();
  ASSERT_TRUE(save(target("note", "n1"), "Plan", "ctrl+P").ok);
  ASSERT_TRUE(set_hotkey(Value{{"target", "compose"}, {"hotkey", "ctrl+N"}}).ok);
  fx.shell.clear();

  // Repeated presses of a held key act once. After a release the next press acts again, so the
  // popover runs twice.
  press("alt+shift+Space");
  press("alt+shift+Space");  // held: the key repeats
  press("alt+shift+Space", false);
  press("alt+shift+Space");
  press("ctrl+N");
  press("ctrl+P");
  press("ctrl+alt+Z");  // nobody's
  // Actions are posted as tasks, so the sorted list is compared. The unbound ctrl+alt+Z adds
  // nothing.
  EXPECT_EQ(calls(4), (std::vector<std::string>{"action:compose", "action:note:n1", "action:popover", "action:popover"}));

  // A focused settings window records: the press is reported to it, nothing acts.
  fx.shell.focused = {"settings"};
  ASSERT_TRUE(call("shortcut_capture", Value{{"active", true}, {"captureId", "c1"}}).ok);
  ASSERT_TRUE(call("shortcut_capture", Value{{"active", true}, {"captureId", "c2"}}).ok);
  ASSERT_TRUE(call("shortcut_capture", Value{{"active", true}, {"captureId", "c3"}}, "note-x").ok);  // not focused
  fx.shell.clear();
  // Releasing first clears the held state, so the next press counts.
  press("alt+shift+Space", false);
  press("alt+shift+Space");
  EXPECT_EQ(calls(1), (std::vector<std::string>{"event:shortcut-captured@settings"}));
  // Only the focused settings window gets the event, and its payload is the canonical hotkey text.
  EXPECT_EQ(fx.shell.events("shortcut-captured"), (std::vector<Value>{Value("shift+alt+Space")}));

  // After capture ends, the same press acts again.
  shortcuts::end_capture(*fx.app, "settings");
  fx.shell.clear();
  press("alt+shift+Space", false);
  press("alt+shift+Space");
  EXPECT_EQ(calls(1), (std::vector<std::string>{"action:popover"}));

  // Signed out, bindings do nothing; the settings' hotkeys still act.
  fx.state->replace_session(std::nullopt);
  shortcuts::reload(*fx.app);
  fx.shell.clear();
  press("ctrl+P");
  press("ctrl+N");
  // Only the compose hotkey from the settings acts, and the signed-out binding on ctrl+P does
  // nothing.
  EXPECT_EQ(calls(1), (std::vector<std::string>{"action:compose"}));
}

}  // namespace
}  // namespace quillet
