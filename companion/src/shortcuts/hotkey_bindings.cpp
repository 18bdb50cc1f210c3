/*
 * Keeps the global hotkeys in step with the desktop shell: the signed-in account's shortcut
 * bindings, kept in shortcuts.json, and the settings' main and compose hotkeys. Each command works
 * on copies of the bindings and the document. It registers a new hotkey before writing, so a
 * failed write can unregister it again. It then writes the file, and only after that commits to
 * ShortcutState and releases the old hotkey. Where both locks are held, the shortcut lock is taken
 * after the settings lock, and events are sent only after both are released. A press goes to
 * capturing windows if there are any; otherwise it becomes an Action posted to the app's executor.
 */
#include "shortcuts/hotkey_bindings.h"

#include "app/state.h"
#include "base/log.h"
#include "app/shell_hooks.h"

#include <asio/post.hpp>

#include <fstream>
#include <sstream>

namespace quillet::shortcuts {
namespace {

using error::IpcError;

// Every error made here is internal, carrying a short code text such as "hotkey_invalid" or
// "hotkey_taken".
IpcError code(const char* text) { return IpcError::internal(text); }

// Applies the program's modifier rule. A text that fails it gives nullopt, which compares unequal
// to every Hotkey, so such a stored text matches no press and conflicts with nothing.
std::optional<hotkey::Hotkey> parsed(std::string_view text) {
  auto hotkey = hotkey::parse_hotkey(text);
  return hotkey ? std::optional(*hotkey) : std::nullopt;
}

// Null when no owner is signed in. Commands read it before locking and again under the lock, and
// refuse when it changed, so a session switch in between cannot write into another account's
// entry.
std::optional<std::string> current_store_key(App& app) {
  auto owner = app.state.owner();
  if (!owner) return std::nullopt;
  return store_key(app.state.base_url(), *owner);
}

// shortcuts.json lives in the same folder as the settings file.
std::filesystem::path file_path(App& app) { return app.state.settings_path().parent_path() / "shortcuts.json"; }

// Callers hold s.lock. A view is marked unregistered when its binding's id is in s.unregistered.
std::vector<BindingView> views(const ShortcutState& s) { return binding_views(s.bindings, s.unregistered); }


// Sent to every window. Callers take the views under the lock but emit them only after releasing
// it.
void emit_changed(App& app, const std::vector<BindingView>& list) { app.shell.emit_all("shortcuts-changed", views_value(list)); }

// Unregistering goes by the parsed hotkey, so a text that does not parse is skipped.
void unregister(App& app, std::string_view text) {
  if (auto hotkey = parsed(text)) app.shell.unregister_hotkey(*hotkey);
}

}  // namespace

// Round-trips through text: the views are written as compact JSON and parsed back into a value.
json::Value views_value(const std::vector<BindingView>& list) {
  return json::Value::parse(views_to_json(list));
}

// Checks the main hotkey, then compose, then bindings of other targets, and names the first user
// it finds. Bindings of the same target are skipped, so saving a target again with its own hotkey
// is not a conflict.
std::optional<std::string> conflict(const settings::Settings& settings, const std::vector<Binding>& bindings,
                                    const Target& target, const hotkey::Hotkey& hotkey) {
  if (parsed(settings.hotkey) == hotkey) return "popover";
  if (settings.compose_hotkey && parsed(*settings.compose_hotkey) == hotkey) return "compose";
  for (const Binding& b : bindings)
    if (!(b.target == target) && parsed(b.hotkey) == hotkey) return b.title;
  return std::nullopt;
}

// A snapshot taken under the lock; later changes do not reach the returned list.
std::vector<BindingView> list(App& app) {
  ShortcutState& s = app.state.shortcut_state();
  std::lock_guard lock(s.lock);
  return views(s);
}

// Adds or replaces the binding for target. Nothing in ShortcutState changes until the file has
// been written.
tl::expected<std::vector<BindingView>, IpcError> save(App& app, const Target& target, const std::string& title,
                                                      const std::string& hotkey_text) {
  // A target with a blank value is refused before anything else is checked.
  if (hotkey::trim(target.value).empty()) return tl::unexpected(code("hotkey_invalid"));
  const auto key = current_store_key(app);
  if (!key) return tl::unexpected(IpcError::unauthorized());
  const auto hotkey = hotkey::parse_hotkey(hotkey_text);
  if (!hotkey) return tl::unexpected(code("hotkey_invalid"));

  std::optional<IpcError> failed;
  std::vector<BindingView> result;
  app.state.with_settings([&](settings::Settings& settings) {
    ShortcutState& s = app.state.shortcut_state();
    std::lock_guard lock(s.lock);
    if (current_store_key(app) != key) return void(failed = IpcError::unauthorized());
    if (auto who = conflict(settings, s.bindings, target, *hotkey))
      return void(failed = IpcError::internal("hotkey_duplicate:" + *who));

    // One binding per target: the id is the target's compact JSON, so saving the same target again
    // replaces its binding.
    const std::string id = binding_id(target);
    // old points into s.bindings, so it is usable only until s.bindings is replaced below. When
    // several bindings match, the last one wins.
    const Binding* old = nullptr;
    for (const Binding& b : s.bindings)
      if (b.target == target) old = &b;
    // Live means the hotkey is registered now, that is, the id is not in s.unregistered.
    const bool old_live = old != nullptr && !s.unregistered.contains(old->id);
    bool registered = false;
    // Registration is skipped only when this target already holds the same hotkey live, e.g. a
    // save that changes only the title. Every other case registers first, and a refusal returns
    // hotkey_taken with nothing changed.
    if (!(old_live && parsed(old->hotkey) == *hotkey)) {
      if (!app.shell.register_hotkey(*hotkey)) return void(failed = code("hotkey_taken"));
      registered = true;
    }

    // The replaced binding is dropped and the new one appended, so an edited binding moves to the
    // end of the list.
    std::vector<Binding> next;
    for (const Binding& b : s.bindings)
      if (b.id != id) next.push_back(b);
    next.push_back(Binding{id, target, title, hotkey::trim(hotkey_text)});
    // The write uses a copy, so a failed write leaves the in-memory document as it was.
    Document stored = s.stored;
    stored[*key] = next;
    if (!save_document(file_path(app), stored)) {
      // Undoes the fresh registration, so the shell holds nothing that the file does not record.
      if (registered) app.shell.unregister_hotkey(*hotkey);
      return void(failed = code("hotkey_save_failed"));
    }
    // The old hotkey is released only after the new one is registered and saved. This must happen
    // before s.bindings is replaced, because old points into it. When registration was skipped,
    // the shared hotkey stays registered.
    if (registered && old_live) unregister(app, old->hotkey);
    s.bindings = std::move(next);
    s.stored = std::move(stored);
    // The new binding's hotkey is live in either case, so its id leaves the unregistered set.
    s.unregistered.erase(id);
    result = views(s);
  });
  if (failed) return tl::unexpected(std::move(*failed));
  emit_changed(app, result);
  return result;
}

// Moves bindings from one target to another and retitles them without touching any registration,
// since their hotkeys do not change. Only the shortcut lock is taken.
tl::expected<void, IpcError> rename(App& app, const Target& old, const Target& next, const std::string& title) {
  const auto key = current_store_key(app);
  if (!key) return tl::unexpected(IpcError::unauthorized());
  ShortcutState& s = app.state.shortcut_state();
  std::vector<BindingView> result;
  {
    std::lock_guard lock(s.lock);
    if (current_store_key(app) != key) return tl::unexpected(IpcError::unauthorized());
    // Moving onto a target that already has a binding is refused; a rename in place skips this
    // check.
    if (!(next == old))
      for (const Binding& b : s.bindings)
        if (b.target == next) return tl::unexpected(code("hotkey_duplicate"));
    std::optional<std::string> moved_id;
    std::vector<Binding> bindings = s.bindings;
    // Every binding of old gets next's id. moved_id keeps the first old id so that its
    // unregistered mark can be carried over.
    for (Binding& b : bindings) {
      if (!(b.target == old)) continue;
      if (!moved_id) moved_id = b.id;
      b.target = next;
      b.title = title;
      b.id = binding_id(next);
    }
    Document stored = s.stored;
    stored[*key] = bindings;
    // A failed write returns before any state changes. A rename that matches no binding still
    // rewrites the file and emits the list.
    if (!save_document(file_path(app), stored)) return tl::unexpected(code("hotkey_save_failed"));
    // The unregistered mark follows the binding to its new id. When next equals old, the id is
    // removed and put back.
    if (moved_id && s.unregistered.erase(*moved_id) > 0) s.unregistered.insert(binding_id(next));
    s.bindings = std::move(bindings);
    s.stored = std::move(stored);
    result = views(s);
  }
  emit_changed(app, result);
  return {};
}

// Removes every binding with this id. An unknown id still rewrites the file unchanged and emits
// the list.
tl::expected<std::vector<BindingView>, IpcError> remove(App& app, const std::string& id) {
  const auto key = current_store_key(app);
  if (!key) return tl::unexpected(IpcError::unauthorized());
  ShortcutState& s = app.state.shortcut_state();
  std::vector<BindingView> result;
  {
    std::lock_guard lock(s.lock);
    if (current_store_key(app) != key) return tl::unexpected(IpcError::unauthorized());
    std::optional<Binding> removed;
    std::vector<Binding> bindings;
    for (const Binding& b : s.bindings) {
      if (b.id == id) removed = b;
      else bindings.push_back(b);
    }
    Document stored = s.stored;
    stored[*key] = bindings;
    if (!save_document(file_path(app), stored)) return tl::unexpected(code("hotkey_save_failed"));
    // Only a live binding has a registration to release; an unregistered one just leaves the set
    // below.
    if (removed && !s.unregistered.contains(id)) unregister(app, removed->hotkey);
    s.bindings = std::move(bindings);
    s.stored = std::move(stored);
    s.unregistered.erase(id);
    result = views(s);
  }
  emit_changed(app, result);
  return result;
}

// A capture key is kept only while active is true and the window has focus; any other call drops
// it. While any key is kept, presses go to the capturing windows instead of running.
void capture(App& app, const std::string& window, bool active, const std::string& capture_id) {
  const bool focused = active && app.shell.window_focused(window);
  ShortcutState& s = app.state.shortcut_state();
  std::lock_guard lock(s.lock);
  const std::string key = window + "/" + capture_id;
  if (focused) s.capture_keys.insert(key);
  else s.capture_keys.erase(key);
}

void end_capture(App& app, const std::string& label) {
  ShortcutState& s = app.state.shortcut_state();
  std::lock_guard lock(s.lock);
  const std::string prefix = label + "/";
  // The "/" in the prefix keeps label "a" from also ending the captures of a window labelled "ab".
  std::erase_if(s.capture_keys, [&](const std::string& key) { return key.starts_with(prefix); });
}

// Rebuilds the registrations for the current session: releases every live binding hotkey, loads
// the account's bindings, and registers them again from scratch.
void reload(App& app) {
  const auto key = current_store_key(app);
  const settings::Settings settings = app.state.settings();
  ShortcutState& s = app.state.shortcut_state();
  std::vector<BindingView> result;
  {
    std::lock_guard lock(s.lock);
    for (const Binding& b : s.bindings)
      if (!s.unregistered.contains(b.id)) unregister(app, b.hotkey);
    // The file is read only while the in-memory document is empty; after that, every command keeps
    // stored in step with what it writes. A missing file leaves the document empty, and an
    // unreadable one is logged and also leaves it empty.
    if (s.stored.empty()) {
      std::ifstream in(file_path(app), std::ios::binary);
      if (in) {
        std::stringstream text;
        text << in.rdbuf();
        if (auto document = read_document(text.str())) s.stored = std::move(*document);
        else QLOG_WARN("quillet_companion_lib::shortcuts", "shortcuts load: {}", document.error().display());
      }
    }
    std::vector<Binding> bindings;
    // No owner means no bindings; the previous ones were already released above.
    if (key)
      if (auto found = s.stored.find(*key); found != s.stored.end()) bindings = found->second;
    // Capture keys and held keys from the old session are dropped along with the unregistered
    // marks.
    s.unregistered.clear();
    s.capture_keys.clear();
    s.pressed.clear();
    // Starts with the settings' hotkeys, so a binding that repeats one of them stays unregistered.
    std::set<hotkey::Hotkey> taken;
    if (auto main = parsed(settings.hotkey)) taken.insert(*main);
    if (settings.compose_hotkey)
      if (auto compose = parsed(*settings.compose_hotkey)) taken.insert(*compose);
    for (const Binding& b : bindings) {
      auto hotkey = parsed(b.hotkey);
      // A binding is registered only if it parses, no earlier hotkey in taken equals it, and the
      // shell accepts it. E.g. two bindings on CmdOrCtrl+K leave the second one marked
      // unregistered.
      if (hotkey && taken.insert(*hotkey).second && app.shell.register_hotkey(*hotkey)) continue;
      s.unregistered.insert(b.id);
    }
    s.bindings = std::move(bindings);
    result = views(s);
  }
  emit_changed(app, result);
}

// Decides under the settings lock and then s.lock; whatever it decides is carried out after both
// are released.
void on_shortcut(App& app, const hotkey::Hotkey& hotkey, bool pressed) {
  const std::optional<std::string> owner = app.state.owner();
  std::optional<Action> action;
  std::vector<std::string> capturing;
  app.state.with_settings([&](settings::Settings& settings) {
    ShortcutState& s = app.state.shortcut_state();
    std::lock_guard lock(s.lock);
    if (!pressed) return void(s.pressed.erase(hotkey));
    if (!s.pressed.insert(hotkey).second) return;  // held down: the key repeats
    // In capture mode no action runs; the press is only forwarded to the capturing windows.
    if (!s.capture_keys.empty()) {
      for (const std::string& key : s.capture_keys) {
        std::string label = key.substr(0, key.rfind('/'));
        // Equal labels that follow each other in the sorted set are sent once, e.g. main/a and
        // main/b give one main.
        if (capturing.empty() || capturing.back() != label) capturing.push_back(std::move(label));
      }
      return;
    }
    // The main and compose hotkeys work without a signed-in owner and take precedence over
    // bindings. Bindings need an owner and must be live.
    if (parsed(settings.hotkey) == hotkey) return void(action = Action{Action::Kind::Popover, {}, owner});
    if (settings.compose_hotkey && parsed(*settings.compose_hotkey) == hotkey)
      return void(action = Action{Action::Kind::Compose, {}, owner});
    if (!owner) return;
    for (const Binding& b : s.bindings)
      if (!s.unregistered.contains(b.id) && parsed(b.hotkey) == hotkey)
        return void(action = Action{Action::Kind::Binding, b.target, owner});
  });
  for (const std::string& label : capturing)
    app.shell.emit_to(label, "shortcut-captured", json::Value(hotkey::canonical(hotkey)));
  if (!action) return;
  // The queued task holds app by reference, so app has to outlive the executor's pending work.
  asio::post(app.executor, [&app, action = *action] {
    // A binding belongs to the user who pressed it: nothing when the session changed since.
    if (action.kind == Action::Kind::Binding && app.state.owner() != action.owner) return;
    app.shell.run_shortcut_action(action);
  });
}

}  // namespace quillet::shortcuts

namespace quillet::settings {

using error::IpcError;

// Checks the new text first. Then, under the settings lock, it checks bindings and the other
// settings hotkey, registers if needed, saves the settings, and releases the old hotkey only after
// the save.
tl::expected<Settings, IpcError> set_hotkey(App& app, const std::optional<std::string>& target,
                                            const std::string& hotkey_text) {
  // Any target other than "compose", including none, sets the main hotkey.
  const bool compose = target && *target == "compose";
  const std::string text = hotkey::trim(hotkey_text);
  std::optional<hotkey::Hotkey> wanted;
  // Empty text clears the hotkey: main becomes "", compose becomes unset, and nothing is
  // registered.
  if (!text.empty()) {
    auto parsed = hotkey::parse_hotkey(text);
    if (!parsed) return tl::unexpected(IpcError::internal("hotkey_invalid"));
    wanted = *parsed;
  }
  const char* name = compose ? "compose" : "main";
  std::optional<IpcError> failed;
  Settings result;
  app.state.with_settings([&](Settings& current) {
    auto parse = [](const std::optional<std::string>& t) -> std::optional<hotkey::Hotkey> {
      if (!t) return std::nullopt;
      auto h = hotkey::parse(*t);  // the stored text, without the modifier rule
      return h ? std::optional(*h) : std::nullopt;
    };
    const auto old = parse(compose ? current.compose_hotkey : std::optional(current.hotkey));
    const auto other = parse(compose ? std::optional(current.hotkey) : current.compose_hotkey);
    shortcuts::ShortcutState& s = app.state.shortcut_state();
    bool registered = false;
    if (wanted) {
      {
        std::lock_guard lock(s.lock);
        // Bindings are compared using the modifier rule, so a binding whose text fails it never
        // conflicts.
        for (const shortcuts::Binding& b : s.bindings) {
          auto h = hotkey::parse_hotkey(b.hotkey);
          if (h && *h == *wanted) return void(failed = IpcError::internal("hotkey_duplicate:" + b.title));
        }
      }
      if (other == wanted) return void(failed = IpcError::internal("hotkey_duplicate"));
      // The same hotkey is registered already, unless its registration had failed.
      bool live = old == wanted;
      {
        std::lock_guard lock(s.lock);
        // A hotkey whose earlier registration failed is registered again, even when its text is
        // unchanged.
        live = live && !s.dead_settings_hotkeys.contains(name);
      }
      if (!live) {
        // Registering before the save means a refusal changes nothing; a failed save below
        // unregisters it again.
        if (!app.shell.register_hotkey(*wanted)) return void(failed = IpcError::internal("hotkey_taken"));
        registered = true;
      }
    }
    Settings next = current;
    if (compose) next.compose_hotkey = text.empty() ? std::nullopt : std::optional(text);
    else next.hotkey = text;
    if (!next.try_save(app.state.settings_path())) {
      if (registered) app.shell.unregister_hotkey(*wanted);
      return void(failed = IpcError::internal("hotkey_save_failed"));
    }
    // The old hotkey is released when a fresh registration replaced it or the slot was cleared; an
    // unchanged hotkey stays. E.g. main CmdOrCtrl+K to CmdOrCtrl+J registers J, saves, then
    // releases K.
    if (old && (registered || !wanted) && !(wanted && *old == *wanted)) app.shell.unregister_hotkey(*old);
    {
      std::lock_guard lock(s.lock);
      // After a successful save the slot is either registered or empty, so it is no longer marked
      // dead.
      s.dead_settings_hotkeys.erase(name);
    }
    current = next;
    result = std::move(next);
  });
  if (failed) return tl::unexpected(std::move(*failed));
  // When the settings do not convert to a value, no event is sent, but the call still succeeds.
  if (auto payload = result.to_value()) app.shell.emit_all("settings-changed", *payload);
  return result;
}

// Registers main (unless it is empty) and compose using the grammar-only parse, so stored texts
// without a required modifier are still tried.
void register_hotkeys(App& app, const Settings& settings) {
  std::vector<std::pair<const char*, std::string>> wanted;
  if (!settings.hotkey.empty()) wanted.emplace_back("main", settings.hotkey);
  if (settings.compose_hotkey) wanted.emplace_back("compose", *settings.compose_hotkey);
  for (const auto& [name, text] : wanted) {
    auto parsed = hotkey::parse(text);
    // A parse error is turned into the same failure form as a refused registration.
    auto done = parsed ? app.shell.register_hotkey(*parsed) : tl::expected<void, std::string>(tl::unexpected(parsed.error()));
    if (done) continue;
    QLOG_INFO("quillet_companion_lib::settings", "hotkey {}: {}", text, done.error());
    shortcuts::ShortcutState& s = app.state.shortcut_state();
    std::lock_guard lock(s.lock);
    // Marking the name makes set_hotkey register it again, even for identical text.
    s.dead_settings_hotkeys.insert(name);
  }
}

}  // namespace quillet::settings
