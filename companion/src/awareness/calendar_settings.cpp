/*
 * Reads and writes the two calendar settings through the state's settings access. Each write edits
 * a copy inside `with_settings` and saves that copy to the settings file. The copy replaces the
 * in-memory settings only after the file has it, so a failed save leaves memory unchanged and
 * returns the I/O error.
 */
#include "awareness/calendar_settings.h"

#include "app/shell_hooks.h"
#include "app/state.h"

#include <algorithm>
#include <optional>

namespace quillet::calendar {
namespace {

// Upper bound on the ids `save_hidden` accepts. A longer id is refused as notFound before any
// setting is touched.
constexpr std::size_t kLongestId = 1000;

}  // namespace

Connection connected(App& app) {
  auto settings = app.state.settings();
  return {settings.calendars, std::move(settings.hidden_calendars)};
}

tl::expected<void, error::IpcError> set_connected(App& app, bool on) {
  std::optional<error::IpcError> failed;
  settings::Settings saved;
  // The change is saved from a copy and kept only once the file has it.
  app.state.with_settings([&](settings::Settings& current) {
    auto next = current;
    next.calendars = on;
    if (!on) next.hidden_calendars.clear();
    if (auto written = next.try_save(app.state.settings_path()); !written) {
      failed = error::IpcError::from_io(written.error());
      return;
    }
    current = next;
    // `saved` holds what the file received, so the "settings-changed" event goes out after the
    // settings access ends. If `to_value` fails, the event is skipped but the call still succeeds.
    saved = std::move(next);
  });
  if (failed) return tl::unexpected(std::move(*failed));
  if (auto payload = saved.to_value()) app.shell.emit_all("settings-changed", *payload);
  return {};
}

tl::expected<void, error::IpcError> save_hidden(App& app, std::string_view id, bool hidden) {
  if (id.size() > kLongestId) return tl::unexpected(error::IpcError::not_found());
  std::optional<error::IpcError> failed;
  app.state.with_settings([&](settings::Settings& current) {
    auto next = current;
    auto& list = next.hidden_calendars;
    // Removing every copy first keeps the id at most once. For example, ["a","b","a"] with "a"
    // hidden gives ["b","a"], and with "a" shown gives ["b"].
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
    if (hidden) list.emplace_back(id);
    if (auto written = next.try_save(app.state.settings_path()); !written) {
      failed = error::IpcError::from_io(written.error());
      return;
    }
    current = std::move(next);
  });
  if (failed) return tl::unexpected(std::move(*failed));
  return {};
}

}  // namespace quillet::calendar
