// The recording capsule apart from its window: when it shows, its finished
// state and dismissal, the note it opens, its geometry and its position
// file.
#include "windows/capsule.h"
#include "windows/pill_position.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <map>
#include <set>

namespace quillet::pill {
namespace {

using Clock = Capsule::Clock;
using Recording = std::optional<std::optional<std::string>>;
// Recording nests two optionals. An empty outer value means nothing is recording. An outer value
// holding an empty inner one means a recording with no note yet. Both filled means a recording of
// that note id.
const Recording kNone;
const Recording kWithoutNote = std::optional<std::string>();
Recording with_note(const std::string& id) { return std::optional<std::string>(id); }

// A screen of labels in view, with the note windows the pool knows.
struct FakeScreen {
  // Returned by the first callback of screen(). The table test shows the popover only hides the
  // capsule when this flag is set and the "popover" label is also in view.
  bool popover_open = false;
  bool capsule_visible = true;
  // Maps a note id to the label of its window. An id missing here means the pool knows no window
  // for that note.
  std::map<std::string, std::string> note_windows;
  std::set<std::string> in_view;
  // Records every label the in-view callback was asked about, in order. This lets a test check
  // that wanted() stops querying once its answer is settled.
  std::vector<std::string> asked;  // labels whose view was asked, in order

  // The lambdas capture this, so the FakeScreen must outlive the Screen it returns. Field changes
  // made after this call are still seen through it.
  Screen screen() {
    return {[this] { return popover_open; },
            [this](const std::string& id) -> std::optional<std::string> {
              // Unknown note ids give nullopt, so a note with no window never reaches the in-view
              // query.
              auto found = note_windows.find(id);
              if (found == note_windows.end()) return std::nullopt;
              return found->second;
            },
            [this](const std::string& label) {
              // The label is logged before the answer is computed, so labels that are not in view
              // are recorded too.
              asked.push_back(label);
              return in_view.count(label) > 0;
            },
            [this] { return capsule_visible; }};
  }
};

// Worked rows: "popover in view but flag cleared" still wants the capsule, because both the open
// flag and the view are needed. "recording without a note yet" ignores an in-view note-n1 window,
// because there is no note id to match it against. A finished state only shows while the capsule
// itself is visible.
TEST(CapsuleDecision, ShowsUnlessTheMeetingIsInSightOrDismissed) {
  struct Case {
    const char* what;
    Recording recording;
    bool finished;  // a finished recording of note "n1" is remembered
    bool dismissed_n1;
    bool popover_open, popover_in_view, note_window, note_in_view, capsule_visible;
    bool wanted;
  } cases[] = {
      {"recording, nothing else on screen", with_note("n1"), false, false, false, false, false, false, true, true},
      {"recording, its note window in view", with_note("n1"), false, false, false, false, true, true, true, false},
      {"recording, its note window covered", with_note("n1"), false, false, false, false, true, false, true, true},
      {"recording, the popover open and in view", with_note("n1"), false, false, true, true, false, false, true, false},
      {"recording, the popover shown but covered", with_note("n1"), false, false, true, false, false, false, true, true},
      {"recording, popover in view but flag cleared", with_note("n1"), false, false, false, true, false, false, true,
       true},
      {"recording dismissed", with_note("n1"), false, true, false, false, false, false, true, false},
      {"recording without a note yet", kWithoutNote, false, false, false, false, true, true, true, true},
      {"recording without a note, popover in view", kWithoutNote, false, false, true, true, false, false, true, false},
      {"no recording, nothing finished", kNone, false, false, false, false, false, false, true, false},
      {"finished, capsule visible", kNone, true, false, false, false, false, false, true, true},
      {"finished, capsule hidden at the end", kNone, true, false, false, false, false, false, false, false},
      {"finished, its note window in view", kNone, true, false, false, false, true, true, true, false},
  };
  // The same instant is passed to finish() and to wanted(), so every finished row is still inside
  // its display time.
  const auto now = Clock::now();
  for (const auto& c : cases) {
    // Each row gets a new Capsule, so dismissals and finished states from one row cannot carry
    // into the next.
    Capsule capsule;
    // No row both dismisses and finishes n1. Finishing a dismissed note returns false (shown
    // further down), which would trip the ASSERT below.
    if (c.dismissed_n1) capsule.dismiss(with_note("n1"));
    if (c.finished) {
      ASSERT_TRUE(capsule.finish(std::string("n1"), now));
    }
    FakeScreen fake;
    fake.popover_open = c.popover_open;
    fake.capsule_visible = c.capsule_visible;
    if (c.popover_in_view) fake.in_view.insert("popover");
    // The label is chosen so that note_in_view can refer to it through in_view.
    if (c.note_window) fake.note_windows["n1"] = "note-n1";
    if (c.note_in_view) fake.in_view.insert("note-n1");
    EXPECT_EQ(wanted(capsule, c.recording, now, fake.screen()), c.wanted) << c.what;
  }
}

// With the popover open and in view, the answer is already false after one query, so the note
// window's view is never asked. A dismissal settles the answer before any screen query at all.
TEST(CapsuleDecision, AsksTheScreenOnlyAsFarAsItNeeds) {
  Capsule capsule;
  FakeScreen fake;
  fake.note_windows["n1"] = "note-n1";
  fake.popover_open = true;
  fake.in_view = {"popover"};
  EXPECT_FALSE(wanted(capsule, with_note("n1"), Clock::now(), fake.screen()));
  EXPECT_EQ(fake.asked, std::vector<std::string>{"popover"});

  fake.asked.clear();
  capsule.dismiss(with_note("n1"));
  EXPECT_FALSE(wanted(capsule, with_note("n1"), Clock::now(), fake.screen()));
  EXPECT_TRUE(fake.asked.empty());
}

TEST(CapsuleFinished, LastsFiveAndAHalfSecondsUnlessDismissedForThatMeeting) {
  const auto now = Clock::now();
  Capsule capsule;
  ASSERT_TRUE(capsule.finish(std::string("n1"), now));
  // recorded_note is itself nested. The outer value means the finished state is live, the inner
  // value is the note. At 5499 ms "n1" is still reported, and at now + kFinishedFor nothing is.
  EXPECT_EQ(capsule.recorded_note(now + std::chrono::milliseconds(5499)), std::optional<std::string>("n1"));
  EXPECT_FALSE(capsule.recorded_note(now + kFinishedFor));

  // A recording without a note has a finished state too, with no note to open.
  ASSERT_TRUE(capsule.finish(std::nullopt, now));
  // Finishing again on the same capsule replaces the "n1" state. The finished state is present,
  // but its inner note is empty.
  ASSERT_TRUE(capsule.recorded_note(now));
  EXPECT_FALSE(*capsule.recorded_note(now));

  // Dismissed during the recording: its end shows no finished state, and the
  // dismissal is over.
  Capsule dismissed;
  dismissed.dismiss(with_note("n2"));
  EXPECT_TRUE(dismissed.dismissed("n2"));
  EXPECT_FALSE(dismissed.dismissed("n3"));
  // finish() returns false for the dismissed meeting and shows no finished state. It also consumes
  // the dismissal, as the next checks confirm.
  EXPECT_FALSE(dismissed.finish(std::string("n2"), now));
  EXPECT_FALSE(dismissed.recorded_note(now));
  EXPECT_FALSE(dismissed.dismissed("n2"));

  // Another meeting's end clears the dismissal and finishes normally.
  Capsule other;
  other.dismiss(with_note("n2"));
  // Finishing a different note succeeds and still clears the earlier dismissal of "n2".
  EXPECT_TRUE(other.finish(std::string("n4"), now));
  EXPECT_FALSE(other.dismissed("n2"));
}

// dismiss(kNone) ends a live finished state. dismiss with a note id stores that id, and
// dismissed() matches it.
TEST(CapsuleDismiss, EndsTheFinishedStateOrHidesTheRecordingsCapsule) {
  const auto now = Clock::now();
  Capsule capsule;
  ASSERT_TRUE(capsule.finish(std::string("n1"), now));
  capsule.dismiss(kNone);
  EXPECT_FALSE(capsule.recorded_note(now));

  capsule.dismiss(kWithoutNote);  // nothing to remember it by
  EXPECT_FALSE(capsule.dismissed(""));
  capsule.dismiss(with_note("n5"));
  EXPECT_TRUE(capsule.dismissed("n5"));
}

// A live recording wins over the capsule's finished state. With "live" it opens editable. Without
// a note it opens nothing, even though "done" is finished. Only with no recording does the
// finished note open read-only.
TEST(CapsuleOpenNote, TheRecordingsNoteEditableElseTheFinishedOneReadOnly) {
  const auto now = Clock::now();
  Capsule finished;
  ASSERT_TRUE(finished.finish(std::string("done"), now));
  Capsule finished_without_note;
  ASSERT_TRUE(finished_without_note.finish(std::nullopt, now));
  Capsule empty;
  struct Case {
    const char* what;
    // Each Case holds a reference, so the capsules declared above must outlive the table.
    const Capsule& capsule;
    Recording recording;
    std::optional<std::string> id;
    bool edit;
  } cases[] = {
      {"recording with a note", finished, with_note("live"), "live", true},
      {"recording without a note", finished, kWithoutNote, std::nullopt, false},
      {"finished recording", finished, kNone, "done", false},
      {"finished without a note", finished_without_note, kNone, std::nullopt, false},
      {"nothing", empty, kNone, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto note = note_to_open(c.capsule, c.recording, now);
    ASSERT_EQ(note.has_value(), c.id.has_value()) << c.what;
    if (!note) continue;
    EXPECT_EQ(note->id, *c.id) << c.what;
    EXPECT_EQ(note->edit, c.edit) << c.what;
  }
  // Past kFinishedFor the finished note no longer opens.
  EXPECT_FALSE(note_to_open(finished, kNone, now + kFinishedFor)) << "expired";
}

TEST(CapsuleGeometry, WidthStripAndDefaultPlace) {
  struct WidthCase {
    double requested, current;
    std::optional<double> width;
  } widths[] = {
      {100, 270, 120}, {500, 270, 420}, {240, 270, 240}, {270.4, 270, std::nullopt}, {269.6, 270, std::nullopt},
      {270.5, 270, 270.5}, {120, 120.2, std::nullopt},
  };
  for (const auto& c : widths) EXPECT_EQ(fitted_width(c.requested, c.current), c.width) << c.requested;

  // The strip for a 270 by 60 capsule is inset 14 on each side, giving width 242. A 20-wide
  // capsule gets width 0 rather than a negative one.
  const Rect strip = backdrop_strip(270, 60);
  EXPECT_EQ(strip.x, 14);
  EXPECT_EQ(strip.y, 8);
  EXPECT_EQ(strip.width, 242);
  EXPECT_EQ(strip.height, 36);
  EXPECT_EQ(backdrop_strip(20, 60).width, 0);

  // A work area below a 24 px panel, at scale 2: 14 points in from its top right.
  Monitor main{0, 0, 2560, 1600, 0, 48, 2560, 1552, 2};
  // Placement is in points. The 2560 px width at scale 2 is 1280 points, so x = 1280 − 270 − 14
  // and y = 48 / 2 + 14.
  const Placement place = default_place(main);
  EXPECT_EQ(place.x, 1280 - 270 - 14);
  EXPECT_EQ(place.y, 24 + 14);
  // A scale-1 monitor whose origin is at 1280 ends at 2560, so the monitor's offset is included in
  // x.
  Monitor second{1280, 0, 1280, 800, 1280, 0, 1280, 800, 1};
  EXPECT_EQ(default_place(second).x, 2560 - 270 - 14);
}

// After a successful save the .tmp file no longer exists. A missing file reads as no position.
TEST(CapsulePositionFile, SavedThroughATemporaryFileAndReadBackOrIgnored) {
  test::TempDir dir;
  EXPECT_FALSE(load_position(dir.path()));
  ASSERT_TRUE(save_position(dir.path(), {1200.5, 40}));
  auto read = load_position(dir.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->right, 1200.5);
  EXPECT_EQ(read->y, 40);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pill-position.json.tmp"));

  // Rows: object keys in any order, a [right, y] array with trailing whitespace, a number that
  // overflows a double, a null, a missing key, trailing text and an empty file. Only the first two
  // read.
  struct Case {
    const char* text;
    bool reads;
  } cases[] = {
      {R"({"y": 3, "right": 900})", true},
      {"[900, 3]\n  ", true},
      {R"({"right": 1e999, "y": 3})", false},
      {R"({"right": null, "y": 3})", false},
      {R"({"right": 900})", false},
      {R"({"right": 900, "y": 3} x)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The temporary stream truncates the whole file for each row and is flushed when it is
    // destroyed, at the end of this statement, before load_position reads it.
    std::ofstream(dir.path() / "pill-position.json", std::ios::trunc) << c.text;
    EXPECT_EQ(load_position(dir.path()).has_value(), c.reads) << c.text;
  }

  // A position that cannot be written as JSON leaves the saved one alone.
  ASSERT_TRUE(save_position(dir.path(), {10, 20}));
  // An infinite right is refused, and the position saved at 10 is still the one that reads back.
  EXPECT_FALSE(save_position(dir.path(), {std::numeric_limits<double>::infinity(), 1}));
  EXPECT_EQ(load_position(dir.path())->right, 10);
}

}  // namespace
}  // namespace quillet::pill
