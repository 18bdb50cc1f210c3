/*
 * Applies a page's changes to the settings and reads or sets start at login. update merges, saves
 * and swaps the in-memory record while holding the settings lock, then informs the shell after the
 * lock is released. The launch-at-login calls only turn autostart errors into IpcError.
 */
#include "app/settings_update.h"

#include "app/state.h"
#include "app/autostart.h"
#include "app/shell_hooks.h"

#include <optional>

namespace quillet::settings {

tl::expected<Settings, error::IpcError> update(App& app, const json::Value& patch) {
  std::optional<error::IpcError> failed;
  Settings next;
  bool language_changed = false;
  bool call_prompt_changed = false;
  // Merge, save and swap all run inside with_settings, so two updates cannot interleave, and an
  // error leaves current untouched.
  app.state.with_settings([&](Settings& current) {
    auto merged = current.with_partial(patch);
    if (!merged) {
      failed = error::IpcError::from_json(merged.error());
      return;
    }
    if (auto saved = merged->try_save(app.state.settings_path()); !saved) {
      failed = error::IpcError::from_io(saved.error());
      return;
    }
    // Compared before current is overwritten; afterwards both sides would be equal.
    language_changed = merged->ui_language != current.ui_language;
    call_prompt_changed = merged->call_prompt != current.call_prompt;
    current = *merged;
    next = std::move(*merged);
  });
  if (failed) return tl::unexpected(std::move(*failed));

  if (language_changed) app.shell.relabel_menus();
  if (call_prompt_changed) app.shell.wake_call_watch();
  // Called on every successful update, whatever keys changed.
  app.shell.forget_calendar();
  if (auto payload = next.to_value()) app.shell.emit_all("settings-changed", *payload);
  return next;
}

tl::expected<bool, error::IpcError> launch_at_login(App&) {
  auto enabled = autostart::enabled();
  if (!enabled) return tl::unexpected(error::IpcError::internal(enabled.error()));
  return *enabled;
}

tl::expected<void, error::IpcError> set_launch_at_login(App&, bool enabled) {
  auto set = autostart::set_enabled(enabled);
  if (!set) return tl::unexpected(error::IpcError::internal(set.error()));
  return {};
}

}  // namespace quillet::settings
