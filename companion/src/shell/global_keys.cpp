#include "shell/global_keys.h"

#include "shell/main_thread.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <array>
#include <map>
#include <optional>
#include <utility>

namespace quillet::shell::global_keys {
namespace {

Handler handler;
bool filtering = false;

struct Grab {
  unsigned keycode;
  unsigned modifiers;  // X modifier mask without the lock keys
};
std::map<hotkey::Hotkey, Grab> grabs;
// The hotkey whose press each key code started, until that key goes up.
std::map<unsigned, hotkey::Hotkey> held;
uint32_t press_time = 0;

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

// The keysym of a key's code value.
std::optional<KeySym> keysym(const std::string& code) {
  static const std::map<std::string, const char*> kNames = {
      {"Space", "space"}, {"Enter", "Return"}, {"Tab", "Tab"}, {"Backspace", "BackSpace"}, {"Delete", "Delete"},
      {"Insert", "Insert"}, {"Home", "Home"}, {"End", "End"}, {"PageUp", "Prior"}, {"PageDown", "Next"},
      {"CapsLock", "Caps_Lock"}, {"ScrollLock", "Scroll_Lock"}, {"PrintScreen", "Print"}, {"Escape", "Escape"},
      {"Pause", "Pause"}, {"ArrowUp", "Up"}, {"ArrowDown", "Down"}, {"ArrowLeft", "Left"}, {"ArrowRight", "Right"},
      {"Backquote", "grave"}, {"Backslash", "backslash"}, {"BracketLeft", "bracketleft"},
      {"BracketRight", "bracketright"}, {"Comma", "comma"}, {"Minus", "minus"}, {"Equal", "equal"},
      {"Period", "period"}, {"Quote", "apostrophe"}, {"Semicolon", "semicolon"}, {"Slash", "slash"},
      {"NumLock", "Num_Lock"}, {"NumpadAdd", "KP_Add"}, {"NumpadDecimal", "KP_Decimal"},
      {"NumpadDivide", "KP_Divide"}, {"NumpadEnter", "KP_Enter"}, {"NumpadEqual", "KP_Equal"},
      {"NumpadMultiply", "KP_Multiply"}, {"NumpadSubtract", "KP_Subtract"},
      {"AudioVolumeUp", "XF86AudioRaiseVolume"}, {"AudioVolumeDown", "XF86AudioLowerVolume"},
      {"AudioVolumeMute", "XF86AudioMute"}, {"MediaPlay", "XF86AudioPlay"}, {"MediaPause", "XF86AudioPause"},
      {"MediaPlayPause", "XF86AudioPlay"}, {"MediaStop", "XF86AudioStop"}, {"MediaTrackNext", "XF86AudioNext"},
      {"MediaTrackPrevious", "XF86AudioPrev"},
  };
  std::string name;
  if (code.starts_with("Key") && code.size() == 4) name = std::string(1, char(code[3] + 32));
  else if (code.starts_with("Digit")) name = code.substr(5);
  else if (code.starts_with("Numpad") && code.size() == 7) name = "KP_" + code.substr(6);
  else if (code.size() <= 3 && code[0] == 'F') name = code;
  else if (auto found = kNames.find(code); found != kNames.end()) name = found->second;
  const KeySym sym = name.empty() ? NoSymbol : XStringToKeysym(name.c_str());
  if (sym == NoSymbol) return std::nullopt;
  return sym;
}

unsigned x_modifiers(uint8_t modifiers) {
  unsigned out = 0;
  if (modifiers & hotkey::kShift) out |= ShiftMask;
  if (modifiers & hotkey::kControl) out |= ControlMask;
  if (modifiers & hotkey::kOption) out |= Mod1Mask;
  if (modifiers & hotkey::kCommand) out |= Mod4Mask;
  return out;
}

// The modifier bit that Num Lock sets on this server (usually Mod2).
unsigned num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  unsigned mask = 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  for (int m = 0; m < 8 && num_lock != 0; ++m)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[m * map->max_keypermod + k] == num_lock) mask = 1u << m;
  XFreeModifiermap(map);
  return mask != 0 ? mask : Mod2Mask;
}

std::array<unsigned, 4> lock_variants(Display* display) {
  const unsigned num = num_lock_mask(display);
  return {0u, LockMask, num, LockMask | num};
}

// A grabbed press reaches the root window with the hotkey's modifiers. Its
// release is matched by the key alone: a user who lets go of the modifiers
// first releases the key with other modifiers, and that release must still
// end the press, or the next press of the hotkey would count as held down.
GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const unsigned keycode = event->xkey.keycode;
  if (event->type == KeyRelease) {
    auto pressed = held.find(keycode);
    if (pressed == held.end()) return GDK_FILTER_CONTINUE;
    const hotkey::Hotkey hotkey = pressed->second;
    held.erase(pressed);
    if (handler) handler(hotkey, false);
    return GDK_FILTER_REMOVE;
  }
  // Keys typed into the program's own windows are theirs, whatever they are.
  Display* display = event->xkey.display;
  if (event->xkey.window != DefaultRootWindow(display)) return GDK_FILTER_CONTINUE;
  const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
  const unsigned state = event->xkey.state & relevant & ~(LockMask | num_lock_mask(display));
  for (const auto& [hotkey, grab] : grabs) {
    if (grab.keycode != keycode || grab.modifiers != state) continue;
    held.insert_or_assign(keycode, hotkey);
    press_time = static_cast<uint32_t>(event->xkey.time);
    if (handler) handler(hotkey, true);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void start(Handler on_key) {
  main_thread::assert_current("global_keys::start");
  handler = std::move(on_key);
  Display* display = x_display();
  if (display == nullptr || filtering) return;
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  gdk_window_add_filter(nullptr, on_event, nullptr);
  filtering = true;
}

tl::expected<void, std::string> grab(const hotkey::Hotkey& hotkey) {
  main_thread::assert_current("global_keys::grab");
  Display* display = x_display();
  const auto sym = keysym(hotkey.code);
  if (display == nullptr || !sym) return tl::unexpected(std::string("hotkey_taken"));
  const KeyCode keycode = XKeysymToKeycode(display, *sym);
  if (keycode == 0) return tl::unexpected(std::string("hotkey_taken"));
  if (grabs.contains(hotkey)) return {};
  const unsigned modifiers = x_modifiers(hotkey.modifiers);
  const Window root = DefaultRootWindow(display);
  GdkDisplay* gdk = gdk_display_get_default();
  // A grab that another client holds fails with BadAccess, reported after a round trip.
  gdk_x11_display_error_trap_push(gdk);
  for (unsigned locks : lock_variants(display))
    XGrabKey(display, keycode, modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (gdk_x11_display_error_trap_pop(gdk) != 0) {
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned locks : lock_variants(display)) XUngrabKey(display, keycode, modifiers | locks, root);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    return tl::unexpected(std::string("hotkey_taken"));
  }
  grabs[hotkey] = Grab{keycode, modifiers};
  return {};
}

void release(const hotkey::Hotkey& hotkey) {
  main_thread::assert_current("global_keys::release");
  auto found = grabs.find(hotkey);
  Display* display = x_display();
  if (found == grabs.end() || display == nullptr) return;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  for (unsigned locks : lock_variants(display))
    XUngrabKey(display, found->second.keycode, found->second.modifiers | locks, DefaultRootWindow(display));
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  grabs.erase(found);
}

uint32_t last_press_time() { return press_time; }

}  // namespace quillet::shell::global_keys
