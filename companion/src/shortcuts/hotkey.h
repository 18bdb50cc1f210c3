#pragma once
// Hotkey text: "alt+shift+Space", "CmdOrCtrl+K". Modifiers first, then one key,
// joined by "+", names compared without regard to case. Two hotkeys are the
// same when their modifiers and key are, however they were written.
#include <tl/expected.hpp>

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet::hotkey {

enum Modifier : uint8_t { kShift = 1, kControl = 2, kOption = 4, kCommand = 8 };

struct Hotkey {
  uint8_t modifiers = 0;
  std::string code;  // the key's W3C code value: "KeyK", "Digit1", "Space", "ArrowUp", "F5"

  friend auto operator<=>(const Hotkey&, const Hotkey&) = default;
  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// The grammar alone; the error text says what is wrong (for log lines).
tl::expected<Hotkey, std::string> parse(std::string_view text);

// The program's rule on top: the text trimmed, and at least one of Control,
// Option and Command. Errors are "hotkey_invalid".
tl::expected<Hotkey, std::string> parse_hotkey(std::string_view text);

// `text` without white space at either end.
std::string trim(std::string_view text);

// "shift+", "control+", "alt+", "super+" as held, in that order, then the code.
std::string canonical(const Hotkey& hotkey);

}  // namespace quillet::hotkey
