// The presence record against a recording window system: the closed list
// and its limit, titles and the keep flag, the open-windows list's order and
// exclusions, reopening with frame and pin, the program's presence when the
// last window goes, bringing every window forward and the front window.
#include "windows/presence.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace quillet::presence {
namespace {

using Type = pool::Bound::Type;

// A window as the fake host reports it: shown, not minimised and with a frame, unless a test
// overrides one of these.
struct FakeWindow {
  bool visible = true;
  bool minimized = false;
  std::optional<windows::Frame> frame = windows::Frame{10, 20, 680, 500};
};

// A host that has no real window system. Tests set its public fields to describe the windows, and
// they read back the calls the registry made from the logs it keeps.
class FakeHost final : public Host {
 public:
  // The windows that exist, keyed by label. labels(), exists(), visible(), minimized() and frame()
  // all answer from this map.
  std::map<std::string, FakeWindow> windows;
  // The content bound to each window. assigned() and contents() answer from it, and a label
  // missing here has no content.
  std::map<std::string, pool::Bound> bound;
  std::map<std::string, std::string> workspaces;
  // The label the host reports as its compose window. A compose-labelled window that differs from
  // it is treated like any other window.
  std::optional<std::string> compose;
  bool popover = false;
  bool quit = false;
  // The value hand_focus() returns, which is whether the focus was passed on.
  bool hands_focus = false;
  // The ordered log of side effects: order-outs, shows, focuses, unminimises, focus hand-offs and
  // deferrals. Tests compare it as a whole to check the order of the steps.
  std::vector<std::string> calls;
  // Each activation policy sent, in order, where true means regular. Comparing it shows how many
  // changes were sent, not just the last one.
  std::vector<bool> policies;
  std::map<std::string, std::string> titles;
  // Every Saved passed to open(), failed opens included.
  std::vector<Saved> opened;
  // The number of times announce_open_windows() was called.
  int announced = 0;

  std::vector<std::string> labels() override {
    std::vector<std::string> out;
    for (auto& [label, w] : windows) out.push_back(label);
    return out;
  }
  bool exists(const std::string& label) override { return windows.contains(label); }
  // Unknown labels answer nullopt, and the exists() check comes first so that windows[label] never
  // adds an entry for them.
  std::optional<bool> visible(const std::string& label) override {
    if (!exists(label)) return std::nullopt;
    return windows[label].visible;
  }
  std::optional<bool> minimized(const std::string& label) override {
    if (!exists(label)) return std::nullopt;
    return windows[label].minimized;
  }
  std::optional<windows::Frame> frame(const std::string& label) override {
    return exists(label) ? windows[label].frame : std::nullopt;
  }
  void set_title(const std::string& label, const std::string& title) override { titles[label] = title; }
  // The windows that covered_windows() reports, with the given exception left out. A std::set
  // returns them in label order, which is why the order-out log in the covering test is
  // alphabetical.
  std::set<std::string> covered;
  // The windows that shortcut_hidden() reports as hidden by a shortcut.
  std::vector<std::string> toggled;
  std::vector<std::string> covered_windows(const std::string& except) override {
    std::vector<std::string> out;
    for (const auto& label : covered)
      if (label != except) out.push_back(label);
    return out;
  }
  std::vector<std::string> shortcut_hidden() override { return toggled; }
  // Besides logging, this hides the window, so later visibility checks see it gone from the
  // screen.
  void order_out(const std::string& label) override {
    calls.push_back("order out " + label);
    windows[label].visible = false;
  }
  std::optional<pool::Bound> assigned(const std::string& label) override {
    auto found = bound.find(label);
    return found == bound.end() ? std::nullopt : std::optional(found->second);
  }
  std::optional<std::string> workspace_for(const std::string& label) override {
    auto found = workspaces.find(label);
    return found == workspaces.end() ? std::nullopt : std::optional(found->second);
  }
  std::vector<std::pair<std::string, pool::Bound>> contents() override { return {bound.begin(), bound.end()}; }
  std::optional<std::string> compose_window() override { return compose; }
  tl::expected<void, std::string> set_activation_policy(bool regular) override {
    policies.push_back(regular);
    return {};
  }
  bool hand_focus() override {
    calls.push_back("hand focus");
    return hands_focus;
  }
  // The delay is logged and the work then runs at once, so deferred steps finish inside the call
  // and their position in calls shows their order.
  void later(std::chrono::milliseconds delay, std::function<void()> work) override {
    calls.push_back("later " + std::to_string(delay.count()));
    work();
  }
  // An entry with key "broken" fails the open, after it has been recorded, to test a reopen whose
  // open fails.
  tl::expected<void, std::string> open(const Saved& saved) override {
    opened.push_back(saved);
    if (saved.key == "broken") return tl::unexpected(std::string("no display"));
    return {};
  }
  void show(const std::string& label) override { calls.push_back("show " + label); }
  void focus(const std::string& label) override { calls.push_back("focus " + label); }
  void unminimize(const std::string& label) override { calls.push_back("unminimize " + label); }
  bool popover_shown() override { return popover; }
  bool quitting() override { return quit; }
  void announce_open_windows() override { ++announced; }
  void refresh_menu() override {}

  // This makes a window and binds it to a note with the given content id.
  void add_note(const std::string& label, const std::string& id, FakeWindow w = {}) {
    windows[label] = w;
    bound[label] = {Type::Note, id};
  }
};

class PresenceTest : public ::testing::Test {
 protected:
  // The user closes the window: close requested, then destroyed.
  void close(const std::string& label) {
    // The close request comes while the host still reports the window's frame and content, which
    // the closed entry is built from. The host then forgets the window, and only after that does
    // the Destroyed event arrive.
    registry.on_window_event(label, Event::CloseRequested);
    host.windows.erase(label);
    host.bound.erase(label);
    registry.on_window_event(label, Event::Destroyed);
  }
  // The content keys of the closed list, oldest first, newest at the back.
  std::vector<std::string> closed_keys() {
    std::vector<std::string> keys;
    for (const Saved& s : registry.closed()) keys.push_back(s.key);
    return keys;
  }
  // Each row of the open-windows list as "kind:key:title".
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& row : registry.open_list()) out.push_back(row.kind + ":" + row.key + ":" + row.title);
    return out;
  }

  // host is declared before registry, so it is constructed first, as the registry is built from
  // it.
  FakeHost host;
  Registry registry{host};
};

// Eleven notes are closed, so the oldest, n1, drops out and the newest ten stay.
TEST_F(PresenceTest, ClosedListKeepsTheNewestTenOncePerContent) {
  for (int i = 1; i <= 11; ++i) host.add_note("note-" + std::to_string(i), "n" + std::to_string(i));
  for (int i = 1; i <= 11; ++i) close("note-" + std::to_string(i));
  EXPECT_EQ(closed_keys(), (std::vector<std::string>{"n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9", "n10", "n11"}));

  // The same note closed again moves to the newest end, once.
  host.add_note("note-spare-4", "n5");
  // The label differs from note-5's, but the content key n5 is the same, so the list matches
  // entries by content and not by label.
  close("note-spare-4");
  EXPECT_EQ(closed_keys().back(), "n5");
  EXPECT_EQ(std::ranges::count(closed_keys(), "n5"), 1);
  EXPECT_EQ(closed_keys().size(), 10u);
}

// The third argument of set_info is the keep flag, and the last value given wins. Only b (false,
// then true) and c (no word) end up on the closed list.
TEST_F(PresenceTest, WhatIsNotRememberedWhenClosed) {
  host.add_note("note-a", "a");
  registry.set_info("note-a", "A", false);  // the page asked not to be kept
  close("note-a");

  host.add_note("note-b", "b");
  registry.set_info("note-b", "B", false);
  registry.set_info("note-b", "B", true);  // and changed its mind
  close("note-b");

  host.add_note("note-c", "c");
  registry.set_info("note-c", "C", std::nullopt);  // no word on keeping: kept
  close("note-c");

  // compose-3 has no entry in bound, so its close has no content to remember.
  host.windows["compose-3"] = {};  // not a content window
  close("compose-3");

  host.add_note("note-d", "d");
  host.quit = true;  // closed while the program quits
  close("note-d");
  host.quit = false;

  // Destroyed without a close request (sign-out, spares): nothing pending.
  host.add_note("note-e", "e");
  // The host forgets the window before the Destroyed event, as in close(), but no close request
  // came first.
  host.windows.erase("note-e");
  registry.on_window_event("note-e", Event::Destroyed);

  EXPECT_EQ(closed_keys(), (std::vector<std::string>{"b", "c"}));
}

// reopen() takes the newest entry each time, so the tag comes back before the note.
TEST_F(PresenceTest, ReopenTakesTheNewestWithItsFramePinAndWorkspace) {
  registry.reopen();  // nothing closed: nothing opened
  EXPECT_TRUE(host.opened.empty());

  host.add_note("note-a", "a", {.frame = windows::Frame{100, 120, 700, 500}});
  host.workspaces["note-a"] = "w1";
  registry.set_pinned("note-a", true);
  close("note-a");
  host.windows["tag-74"] = {};
  host.bound["tag-74"] = {Type::Tag, "t"};
  // The tag window has no frame, no workspace and no pin, so its Saved has nullopt for the frame
  // and the workspace and false for the pin.
  host.windows["tag-74"].frame = std::nullopt;  // the shell could not tell
  close("tag-74");
  EXPECT_FALSE(registry.is_pinned("note-a"));  // a destroyed window leaves every set

  registry.reopen();
  registry.reopen();
  ASSERT_EQ(host.opened.size(), 2u);
  // The Saved fields are the frame, the type, the key, the workspace and the pinned flag.
  EXPECT_EQ(host.opened[0], (Saved{std::nullopt, Type::Tag, "t", std::nullopt, false}));
  EXPECT_EQ(host.opened[1], (Saved{windows::Frame{100, 120, 700, 500}, Type::Note, "a", "w1", true}));
  EXPECT_FALSE(registry.can_reopen());

  // A failed open still takes the entry off the list.
  host.add_note("note-x", "broken");
  close("note-x");
  registry.reopen();
  EXPECT_FALSE(registry.can_reopen());
}

TEST_F(PresenceTest, ForgetClosedEmptiesTheList) {
  host.add_note("note-a", "a");
  close("note-a");
  ASSERT_TRUE(registry.can_reopen());
  // forget_closed() empties the list, so can_reopen() turns false.
  registry.forget_closed();
  EXPECT_FALSE(registry.can_reopen());
}

// The list holds content windows that are shown or minimised, with the most recently focused
// first. Hidden windows, spares, other compose labels and the popover, settings and pill windows
// are left out.
TEST_F(PresenceTest, OpenListMostRecentFocusFirstWithoutOtherWindows) {
  host.add_note("note-a", "a");
  host.add_note("note-b", "b");
  host.windows["topic-74"] = {};
  host.bound["topic-74"] = {Type::Topic, "Plans"};
  // The tag window is never focused and minimised, yet it still appears, at the end of the list.
  host.windows["tag-70"] = {.visible = false, .minimized = true};  // minimised still counts
  host.bound["tag-70"] = {Type::Tag, "p"};
  host.add_note("note-hidden", "h", {.visible = false});  // preparing, not shown
  host.windows["compose-2"] = {};
  host.compose = "compose-2";
  for (const char* other : {"popover", "settings", "pill", "note-spare-9", "compose-8"}) host.windows[other] = {};

  // The title " Alpha " is trimmed to "Alpha". For note-b a blank title leaves the row's title
  // empty, while the window title becomes "Quillet".
  registry.set_info("note-a", "  Alpha  ", true);
  registry.set_info("note-b", "   ", std::nullopt);
  registry.set_info("compose-2", "New Note", std::nullopt);
  // Focus on the popover and settings windows leaves the list's order alone, as those windows are
  // not listed.
  for (const char* label : {"note-a", "compose-2", "topic-74", "note-b", "popover", "settings"})
    registry.on_window_event(label, Event::FocusGained);

  // b was focused last, then topic, then compose, then a; the tag never.
  EXPECT_EQ(listed(), (std::vector<std::string>{"note:b:", "topic:Plans:Plans", "compose::New Note", "note:a:Alpha",
                                                "tag:p:p"}));
  EXPECT_EQ(host.titles["note-a"], "Alpha");
  EXPECT_EQ(host.titles["note-b"], "Quillet");  // a blank title gives the product's

  // A parked window still counts as shown.
  host.windows["note-b"].visible = false;
  // note-b is hidden, but parked it keeps its place at the front. Once unparked while still hidden
  // it leaves the list, so the topic window comes first.
  registry.park("note-b");
  EXPECT_EQ(listed().front(), "note:b:");
  registry.unpark("note-b");
  EXPECT_EQ(listed().front(), "topic:Plans:Plans");

  // Compose never focused goes last.
  Registry fresh{host};
  // The fresh registry shares the same host and windows but has no focus history, and compose is
  // then placed at the end.
  EXPECT_EQ(fresh.open_list().back().kind, "compose");
}

// The open-windows list is announced only while popover_shown() is true. The focus, the retitle
// and the close then count one announcement each, 3 in all.
TEST_F(PresenceTest, PopoverHearsOfChangesOnlyWhileShown) {
  host.add_note("note-a", "a");
  registry.on_window_event("note-a", Event::FocusGained);
  registry.set_info("note-a", "A", true);
  EXPECT_EQ(host.announced, 0);
  host.popover = true;
  registry.on_window_event("note-a", Event::FocusGained);
  registry.set_info("note-a", "A2", true);
  close("note-a");
  EXPECT_EQ(host.announced, 3);
  registry.on_window_event("pill", Event::FocusGained);  // the capsule is never tracked
  EXPECT_EQ(host.announced, 3);
}

// The policy follows whether any window is still shown or minimised. It is true while note-a
// exists and false once it closes.
TEST_F(PresenceTest, PresenceFollowsTheLastWindow) {
  host.add_note("note-a", "a");
  host.windows["popover"] = {.visible = false};
  registry.set_shown(true);
  registry.set_shown(true);  // only a change is sent
  EXPECT_EQ(host.policies, (std::vector<bool>{true}));

  // A minimised window keeps the program present.
  host.windows["note-a"] = {.visible = false, .minimized = true};
  // This recomputes the presence with the popover left out of the count. The popover is hidden
  // here anyway.
  registry.refresh_without("popover");
  EXPECT_EQ(host.policies, (std::vector<bool>{true}));

  // The last one goes: the focus is handed on first, then the program steps back.
  host.hands_focus = true;
  host.calls.clear();
  close("note-a");
  EXPECT_EQ(host.policies, (std::vector<bool>{true, false}));
  // The fake later() runs its work at once, so this shows the order: a zero deferral, then the
  // focus hand-off, then a 120 ms deferral.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"later 0", "hand focus", "later 120"}));
}

// Shown and parked windows are shown from least to most recently focused, with the never-focused
// settings window first. Then the most recent one is focused. The pill gets no call at all.
TEST_F(PresenceTest, BringAllForwardShowsInFocusOrderThenUnminimises) {
  host.add_note("note-a", "a");
  host.add_note("note-b", "b", {.visible = false});
  host.add_note("note-c", "c");
  host.windows["pill"] = {};
  registry.park("note-b");
  for (const char* label : {"note-c", "note-b", "note-a"}) registry.on_window_event(label, Event::FocusGained);
  host.windows["settings"] = {};  // never focused: first
  registry.bring_all_forward();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"show settings", "show note-c", "show note-b", "show note-a",
                                                  "focus note-a"}));
  // Bringing every window forward also ends note-b's parking.
  EXPECT_FALSE(registry.is_parked("note-b"));

  host.calls.clear();
  host.windows.clear();
  // The registry keeps its focus history across the host's clear, and note-a was focused last.
  // With no window shown, only the most recent minimised window is unminimised and then focused.
  host.add_note("note-a", "a", {.visible = false, .minimized = true});
  host.add_note("note-c", "c", {.visible = false, .minimized = true});
  registry.bring_all_forward();  // the most recently focused minimised one
  EXPECT_EQ(host.calls, (std::vector<std::string>{"unminimize note-a", "focus note-a"}));
}

// note-b is hidden and settings is no content window, so note-a is the front window even though
// the other two were focused after it.
TEST_F(PresenceTest, FrontWindowIsTheLastFocusedShownContentWindow) {
  EXPECT_EQ(registry.front_window(), std::nullopt);
  host.add_note("note-a", "a");
  host.add_note("note-b", "b", {.visible = false});
  host.windows["settings"] = {};
  for (const char* label : {"note-a", "note-b", "settings"}) registry.on_window_event(label, Event::FocusGained);
  EXPECT_EQ(registry.front_window(), "note-a");
}

// The close request on note-a orders out every covered window except note-a, in the host's order.
// Only tracked windows that are not shortcut-hidden are parked: note-c and the popover are just
// hidden. The pill gets no order-out call.
TEST_F(PresenceTest, ClosingAWindowTakesTheCoveredOnesOffScreenParkingTheTrackedOnes) {
  host.add_note("note-a", "a");
  host.add_note("note-b", "b");
  host.add_note("note-c", "c");
  host.windows["settings"] = {};
  host.windows["compose-4"] = {};
  host.compose = "compose-4";
  host.windows["popover"] = {};
  host.covered = {"note-a", "note-b", "note-c", "settings", "compose-4", "popover", "pill"};
  host.toggled = {"note-c"};  // a shortcut hid it: it stays simply hidden
  registry.on_window_event("note-a", Event::CloseRequested);

  for (const char* parked : {"note-b", "settings", "compose-4"}) EXPECT_TRUE(registry.is_parked(parked)) << parked;
  for (const char* loose : {"note-a", "note-c", "popover", "pill"}) EXPECT_FALSE(registry.is_parked(loose)) << loose;
  EXPECT_EQ(host.calls, (std::vector<std::string>{"order out compose-4", "order out note-b", "order out note-c",
                                                  "order out popover", "order out settings"}));
  // Parked windows still count as shown and come back with every other window.
  EXPECT_TRUE(registry.is_shown("note-b"));
  host.calls.clear();
  registry.bring_all_forward();
  EXPECT_NE(std::ranges::find(host.calls, "show note-b"), host.calls.end());
}

// While a hold lasts, holds_frame answers true. A call with false still answers true once, then
// ends the hold, so the next call answers false.
TEST_F(PresenceTest, AReopenedFrameHoldsAgainstThePagesFirstFit) {
  EXPECT_FALSE(registry.holds_frame("note-a", true));
  registry.hold_frame("note-a");
  EXPECT_TRUE(registry.holds_frame("note-a", true));
  EXPECT_TRUE(registry.holds_frame("note-a", true));
  EXPECT_TRUE(registry.holds_frame("note-a", false));  // the page's follow-up ends the hold
  EXPECT_FALSE(registry.holds_frame("note-a", false));

  host.add_note("note-b", "b");
  registry.hold_frame("note-b");
  // close() sends Destroyed, and with it the hold on note-b is dropped.
  close("note-b");  // a destroyed window's hold goes with it
  EXPECT_FALSE(registry.holds_frame("note-b", true));
}

// A resize reported while the window is hidden keeps it parked. Once the host reports it visible,
// the next resize ends the parking.
TEST_F(PresenceTest, ResizedWindowOnScreenIsNoLongerParked) {
  host.add_note("note-a", "a", {.visible = false});
  registry.park("note-a");
  registry.note_resize("note-a");
  EXPECT_TRUE(registry.is_parked("note-a"));
  host.windows["note-a"].visible = true;
  registry.note_resize("note-a");
  EXPECT_FALSE(registry.is_parked("note-a"));
}

}  // namespace
}  // namespace quillet::presence
