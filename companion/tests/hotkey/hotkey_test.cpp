/*
 * Checks hotkey parsing. parse accepts modifiers followed by exactly one key, in any letter case
 * and with spaces around tokens and aliases, and canonical prints the result with standard key
 * names. parse_hotkey adds the program's rule that a bare key, or one guarded only by shift, is
 * refused with "hotkey_invalid".
 */
#include "shortcuts/hotkey.h"

#include <gtest/gtest.h>

using namespace quillet::hotkey;

// Modifier order in the text does not matter and repeats collapse ("Super+Super+1"). CmdOrCtrl
// becomes super. The key must come last and be the only key. Function keys stop at F24, and both
// F0 and F25 are refused.
TEST(Hotkey, ParsesEverySpellingToTheSameHotkey) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused by the grammar
  };
  const Case cases[] = {
      {"alt+shift+Space", "shift+alt+Space"},
      {" Shift + ALT + space ", "shift+alt+Space"},
      {"CmdOrCtrl+K", "super+KeyK"},
      {"ctrl+option+keyk", "control+alt+KeyK"},
      {"Super+Super+1", "super+Digit1"},
      {"Control+Digit0", "control+Digit0"},
      {"alt+F24", "alt+F24"},
      {"alt+F25", nullptr},
      {"alt+F0", nullptr},
      {"alt+Esc", "alt+Escape"},
      {"alt+PauseBreak", "alt+Pause"},
      {"alt+Up", "alt+ArrowUp"},
      {"alt+`", "alt+Backquote"},
      {"alt+/", "alt+Slash"},
      {"alt+num7", "alt+Numpad7"},
      {"alt+NumPlus", "alt+NumpadAdd"},
      {"alt+VolumeUp", "alt+AudioVolumeUp"},
      {"alt+MediaTrackPrev", "alt+MediaTrackPrevious"},
      {"K", "KeyK"},
      {"alt+", nullptr},
      {"alt++K", nullptr},
      {"alt", nullptr},
      {"K+alt", nullptr},
      {"alt+K+L", nullptr},
      {"alt+Kay", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    // ASSERT rather than EXPECT, so that a failed parse never reaches the dereference in
    // canonical(*parsed).
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(canonical(*parsed), c.canonical) << c.text;
  }
  // An empty token between two plus signs gets its own message, which quotes the whole input.
  EXPECT_EQ(parse("alt++K").error(), "Found empty token while parsing hotkey: alt++K");
  EXPECT_NE(parse("alt+Kay").error().find("\"Kay\""), std::string::npos);
  // Hotkeys compare by parsed value, so two spellings of the same combination are equal.
  EXPECT_EQ(*parse("Alt+Shift+SPACE"), *parse("shift+alt+Space"));
}

TEST(Hotkey, TheProgramsRuleWantsControlOptionOrCommand) {
  for (const char* refused : {"K", "shift+K", "shift+", "nonsense"})
    EXPECT_EQ(parse_hotkey(refused).error(), "hotkey_invalid") << refused;
  for (const char* accepted : {"ctrl+K", "  alt+shift+Space  ", "super+F1"})
    EXPECT_TRUE(parse_hotkey(accepted)) << accepted;
}
