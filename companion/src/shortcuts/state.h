#pragma once
// The program's shortcut state behind its own lock: the signed-in user's
// bindings, the whole shortcuts.json as last read or written, the bindings
// whose hotkeys are not registered, the windows recording a shortcut, and
// the hotkeys held down right now. Lock order: the settings lock first.
#include "shortcuts/hotkey.h"
#include "shortcuts/shortcuts.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quillet::shortcuts {

struct ShortcutState {
  std::mutex lock;
  std::vector<Binding> bindings;
  Document stored;
  std::set<std::string> unregistered;   // binding ids
  std::set<std::string> capture_keys;   // "<window label>/<capture id>"
  std::set<hotkey::Hotkey> pressed;
  // The settings' hotkeys ("main", "compose") whose last registration failed.
  std::set<std::string> dead_settings_hotkeys;
};

// What a pressed hotkey does, run after the locks are released.
struct Action {
  enum class Kind { Popover, Compose, Binding } kind = Kind::Popover;
  Target target;                     // for a binding
  std::optional<std::string> owner;  // the signed-in owner at the press
};

}  // namespace quillet::shortcuts
