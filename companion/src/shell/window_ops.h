#pragma once
// Opening, showing, sizing and keeping track of the interface windows (all
// but the popover and the recording capsule). Every window is built hidden
// and shown once its page reports that it is ready or has painted, or after a
// fallback delay. Main thread, unless said otherwise.
#include "commands/arguments.h"
#include "commands/error.h"
#include "shell/program.h"
#include "app/timing.h"
#include "windows/kinds.h"
#include "windows/presence.h"

#include <tl/expected.hpp>

#include <optional>
#include <string>

namespace quillet::shell::windows {

using Done = tl::expected<void, error::IpcError>;

// How a window of that look is built: hidden, at its size and smallest size,
// on the ground of the desktop's appearance.
WindowOptions hidden_options(const quillet::windows::Look& look);
// Keeps the ground of every window built so in the desktop's appearance.
void follow_theme(Program& app);
// Titles the compose and settings windows anew in the interface language.
void retitle(Program& app);

// Without a placement a new note window cascades from the front note window.
Done open_note_with(Program& app, const std::string& note_id, bool edit, std::optional<json::Value> note,
                    std::optional<double> at, const std::optional<std::string>& workspace,
                    const std::optional<presence::Placement>& placement = std::nullopt);
Done open_compose(Program& app, std::optional<std::string> kind, std::optional<std::string> text,
                  std::optional<std::string> title, std::optional<std::string> tag,
                  const std::optional<std::string>& workspace);
Done open_tag_with(Program& app, const std::string& tag, const std::optional<std::string>& workspace,
                   const presence::Placement& placement = {});
Done open_topic_with(Program& app, const std::string& title, const std::optional<std::string>& workspace,
                     const presence::Placement& placement = {});
Done open_settings(Program& app);
Done open_web(Program& app, const std::optional<std::string>& path);

// Shortcut bindings: a window that already shows the content is toggled,
// else it is opened in the current workspace.
Done open_note_binding(Program& app, const std::string& note_id);
Done open_tag_binding(Program& app, const std::string& tag);
Done open_topic_binding(Program& app, const std::string& title);
Done open_compose_blank(Program& app);

void show(Program& app, const std::string& label);
void present(Program& app, const std::string& label);
void await_ready(Program& app, const std::string& label);
bool take_awaiting(Program& app, const std::string& label);
void toggle(Program& app, const std::string& label);

// Page reports.
void mark_ready(Program& app, const std::string& label);
Done reveal(Program& app, const std::string& label, const std::optional<timing::Phases>& phases);
void set_pinned(Program& app, const std::string& label, bool pinned);
bool is_pinned(Program& app, const std::string& label);
// Puts a window at its saved frame (kept on a monitor and inside its work
// area) and pins it when the placement says so.
void place(Program& app, const std::string& label, const presence::Placement& placement);

// Sizing from content.
tl::expected<bool, error::IpcError> note_window_size(Program& app, const std::string& label, double width,
                                                     double height, bool initial, std::optional<bool> animate);
tl::expected<bool, error::IpcError> note_window_zoom(Program& app, const std::string& label,
                                                     std::optional<bool> zoomed);
std::pair<double, double> note_area(Program& app, const std::string& label);
Done compose_fit(Program& app, const std::string& label, double height);
Done settings_fit(Program& app, double height, bool animate);
tl::expected<double, error::IpcError> side_room(Program& app, const std::string& label, bool open, double need);

// A new note window goes a little below and right of the front note window,
// or to the middle of the screen.
void place_near_front(Program& app, const std::string& label);

// The front-most shown note, tag or topic window.
std::optional<std::string> front_window(Program& app);
bool can_reopen(Program& app);
void reopen(Program& app);
// Keeps the front window on top, or stops; asks it to fit its content.
void toggle_pin(Program& app);
void fit_front(Program& app);

// Window events: the presence record, the pool's record, the toggled list.
void on_window_event(Program& app, const std::string& label, WindowEvent event);

}  // namespace quillet::shell::windows
