/*
 * Parses hotkey text such as "Shift+Alt+K" into a set of modifier bits and one key code, and
 * writes a hotkey back in a fixed spelling. parse splits the text on '+', trims and lowercases
 * each token, and sorts it through modifier and key_code. All modifiers must come before exactly
 * one main key. parse_hotkey adds the rule that control, alt or command is held and turns every
 * failure into one error code, while parse keeps detailed messages. canonical writes modifiers in
 * the order shift, control, alt, super.
 */
#include "shortcuts/hotkey.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace quillet::hotkey {
namespace {

// Byte-wise ASCII lowercasing; each char passes through unsigned char so tolower never gets a
// negative value.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Returns a view into the caller's text with whitespace cut from both ends.
std::string_view trim_view(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Expects a lowercased token. The command-or-control spellings all map to the command bit, never
// to control.
std::optional<uint8_t> modifier(const std::string& name) {
  if (name == "shift") return kShift;
  if (name == "control" || name == "ctrl") return kControl;
  if (name == "option" || name == "alt") return kOption;
  for (const char* command : {"command", "cmd", "super", "commandorcontrol", "commandorctrl", "cmdorctrl", "cmdorcontrol"})
    if (name == command) return kCommand;
  return std::nullopt;
}

// Named keys other than letters, digits, function keys and numeric-pad digits:
// every accepted spelling (lower case) with its code value.
constexpr std::array<std::pair<std::string_view, std::string_view>, 72> kNamed{{
    {"space", "Space"}, {"enter", "Enter"}, {"tab", "Tab"}, {"backspace", "Backspace"}, {"delete", "Delete"},
    {"insert", "Insert"}, {"home", "Home"}, {"end", "End"}, {"pageup", "PageUp"}, {"pagedown", "PageDown"},
    {"capslock", "CapsLock"}, {"scrolllock", "ScrollLock"}, {"printscreen", "PrintScreen"}, {"escape", "Escape"},
    {"esc", "Escape"}, {"pause", "Pause"}, {"pausebreak", "Pause"},
    {"up", "ArrowUp"}, {"down", "ArrowDown"}, {"left", "ArrowLeft"}, {"right", "ArrowRight"},
    {"arrowup", "ArrowUp"}, {"arrowdown", "ArrowDown"}, {"arrowleft", "ArrowLeft"}, {"arrowright", "ArrowRight"},
    {"`", "Backquote"}, {"backquote", "Backquote"}, {"\\", "Backslash"}, {"backslash", "Backslash"},
    {"[", "BracketLeft"}, {"bracketleft", "BracketLeft"}, {"]", "BracketRight"}, {"bracketright", "BracketRight"},
    {",", "Comma"}, {"comma", "Comma"}, {"-", "Minus"}, {"minus", "Minus"}, {"=", "Equal"}, {"equal", "Equal"},
    {".", "Period"}, {"period", "Period"}, {"'", "Quote"}, {"quote", "Quote"}, {";", "Semicolon"},
    {"semicolon", "Semicolon"}, {"/", "Slash"}, {"slash", "Slash"},
    {"numlock", "NumLock"}, {"numadd", "NumpadAdd"}, {"numplus", "NumpadAdd"}, {"numpadadd", "NumpadAdd"},
    {"numpadplus", "NumpadAdd"}, {"numdecimal", "NumpadDecimal"}, {"numpaddecimal", "NumpadDecimal"},
    {"numdivide", "NumpadDivide"}, {"numpaddivide", "NumpadDivide"}, {"numenter", "NumpadEnter"},
    {"numpadenter", "NumpadEnter"}, {"numequal", "NumpadEqual"}, {"numpadequal", "NumpadEqual"},
    {"nummultiply", "NumpadMultiply"}, {"numpadmultiply", "NumpadMultiply"}, {"numsubtract", "NumpadSubtract"},
    {"numpadsubtract", "NumpadSubtract"},
    {"volumeup", "AudioVolumeUp"}, {"audiovolumeup", "AudioVolumeUp"}, {"volumedown", "AudioVolumeDown"},
    {"audiovolumedown", "AudioVolumeDown"}, {"volumemute", "AudioVolumeMute"}, {"audiovolumemute", "AudioVolumeMute"},
    {"mediaplay", "MediaPlay"}, {"mediapause", "MediaPause"},
}};
// Searched after kNamed, so a spelling found in both tables would take kNamed's code.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kMedia{{
    {"mediaplaypause", "MediaPlayPause"}, {"mediastop", "MediaStop"}, {"mediatracknext", "MediaTrackNext"},
    {"mediatrackprev", "MediaTrackPrevious"}, {"mediatrackprevious", "MediaTrackPrevious"},
}};

bool all_digits(std::string_view text) {
  // Empty text is not all digits, so a bare prefix such as "digit" or "num" never matches.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> key_code(const std::string& name) {
  // A single letter becomes its key code: "k" gives "KeyK", since subtracting 32 turns a lowercase
  // ASCII letter into its capital.
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return "Key" + std::string(1, char(name[0] - 32));
  if (name.size() == 4 && name.starts_with("key") && name[3] >= 'a' && name[3] <= 'z')
    return "Key" + std::string(1, char(name[3] - 32));
  // "5" and "digit5" both give "Digit5"; the size test allows only one digit after "digit".
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return "Digit" + name;
  if (name.size() == 6 && name.starts_with("digit") && all_digits(name.substr(5))) return "Digit" + name.substr(5);
  // f1 through f24: two or three characters with no leading zero, so "f0" and "f01" never match.
  // "f25" passes the shape but fails the range, finds no table entry and ends as unknown.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' && all_digits(name.substr(1)) && name[1] != '0') {
    const int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  // "num7" and "numpad7" both give "Numpad7". Only one digit is allowed, and "numpad7" cannot
  // match the "num" prefix because its size differs.
  for (std::string_view prefix : {"numpad", "num"}) {
    if (name.size() == prefix.size() + 1 && name.starts_with(prefix) && all_digits(name.substr(prefix.size())))
      return "Numpad" + name.substr(prefix.size());
  }
  for (const auto& [spelling, code] : kNamed)
    if (name == spelling) return std::string(code);
  for (const auto& [spelling, code] : kMedia)
    if (name == spelling) return std::string(code);
  return std::nullopt;
}

// Used when a main key comes twice, comes before a modifier, or is missing.
std::string invalid_format(std::string_view text) {
  return fmt::format(
      "Invalid hotkey format: \"{}\": the modifiers come first and exactly one main key follows, "
      "for example \"Shift+Alt+K\"",
      text);
}

}  // namespace

tl::expected<Hotkey, std::string> parse(std::string_view text) {
  Hotkey out;
  bool have_key = false;
  size_t start = 0;
  while (true) {
    const size_t plus = text.find('+', start);
    // With no '+' left, substr takes the rest of the text.
    const std::string_view raw = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
    const std::string token = lower(trim_view(raw));
    // Empty text, a trailing '+' or "Ctrl++K" each give an empty token.
    if (token.empty()) return tl::unexpected(fmt::format("Found empty token while parsing hotkey: {}", text));
    if (auto m = modifier(token)) {
      // A modifier after the main key is rejected, as in "K+Shift".
      if (have_key) return tl::unexpected(invalid_format(text));
      // A repeated modifier sets the same bit again and is accepted.
      out.modifiers |= *m;
    } else if (auto code = key_code(token)) {
      if (have_key) return tl::unexpected(invalid_format(text));
      out.code = std::move(*code);
      have_key = true;
    } else {
      // The message quotes the trimmed token in its original case, not the lowercased one.
      return tl::unexpected(fmt::format("Unknown key \"{}\"", trim_view(raw)));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Modifiers with no main key, such as "Shift+Alt", are rejected.
  if (!have_key) return tl::unexpected(invalid_format(text));
  return out;
}

tl::expected<Hotkey, std::string> parse_hotkey(std::string_view text) {
  auto parsed = parse(trim_view(text));
  // Shift alone is not enough: "Shift+K" fails here with "hotkey_invalid", and parse's detailed
  // message is dropped.
  if (!parsed || (parsed->modifiers & (kControl | kOption | kCommand)) == 0)
    return tl::unexpected(std::string("hotkey_invalid"));
  return parsed;
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

std::string canonical(const Hotkey& hotkey) {
  // Modifiers come out in a fixed order whatever the input order, followed by the code value:
  // "Alt+Shift+k" gives "shift+alt+KeyK".
  std::string out;
  if (hotkey.modifiers & kShift) out += "shift+";
  if (hotkey.modifiers & kControl) out += "control+";
  if (hotkey.modifiers & kOption) out += "alt+";
  if (hotkey.modifiers & kCommand) out += "super+";
  return out + hotkey.code;
}

}  // namespace quillet::hotkey
