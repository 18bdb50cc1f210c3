#include "shell/tray.h"

#include "app/state.h"
#include "base/log.h"
#include "commands/events.h"
#include "shell/app_menu.h"
#include "shell/appearance.h"
#include "shell/main_thread.h"
#include "shell/window_ops.h"
#include "shell/popover.h"
#include "shell/terminate.h"
#include "app/timing.h"
#include "recording/ops.h"
#include "tray/recording.h"
#include "app/words.h"

namespace quillet::shell::tray {
namespace {

constexpr const char* kTarget = "quillet_companion_lib::tray";
constexpr int kIconSizes[] = {22, 44};  // the panel's usual size and twice it

Program* built = nullptr;  // for the calls from outside the shell
tray_icon::Look shown_look = tray_icon::Look::Idle;  // what the tray shows now (main thread)

std::vector<MenuEntry> menu_entries(const words::Words& w) {
  return {{"new", std::string(w.new_note)},
          {"record", std::string(w.record_meeting)},
          {"", ""},
          {"web", std::string(w.open_in_browser)},
          {"", ""},
          {"settings", std::string(w.settings)},
          {"quit", std::string(w.quit)}};
}

// Draws the shown look in the current appearance and sets the record item's text.
void apply(Program& app) {
  if (!app.tray) return;
  const tray_icon::Look look = shown_look;
  const words::Words& w = words::current(*app.state);
  app.tray->set_label("record", std::string(look == tray_icon::Look::Idle ? w.record_meeting : w.stop_recording));
  const tray_icon::Appearance shade = appearance::current();
  std::vector<tray_icon::Image> images;
  for (int size : kIconSizes) images.push_back(tray_icon::draw(look, shade, size));
  app.tray->set_icon(images);
}

void show_popover(Program& app) { (void)popover::show(app); }

void show_look(Program& app, tray_icon::Look look) {
  main_thread::post([&app, look] {
    shown_look = look;
    apply(app);
  });
}

runtime::Task<void> read_look(Program& app) { show_look(app, co_await app.recording_state()); }

// The popover shows, and says why the recording did not start.
void start_failed(Program& app, const error::IpcError& error) {
  QLOG_WARN(kTarget, "record from the menu: {}", error.display());
  main_thread::post([&app, reason = error.to_value()] {
    show_popover(app);
    events::emit_to(std::string(popover::kLabel), events::kRecordingFailed, reason);
  });
}

// The started meeting's note, opened in its meeting's workspace.
void open_started_note(Program& app, const json::Value& note) {
  const auto id = note.is_object() ? note.find("id") : note.end();
  if (!note.is_object() || id == note.end() || !id->is_string()) return;
  const std::string note_id = id->get<std::string>();
  main_thread::post([&app, note_id, note, workspace = recorder::note_workspace(*app.app, note_id)] {
    (void)windows::open_note_with(app, note_id, false, note, std::nullopt, workspace);
  });
}

runtime::Task<void> record_from_menu(Program& app) {
  const auto started = co_await recorder::toggle_recording(*app.app);
  if (!started) co_return;  // it stopped the recording
  if (!*started) co_return start_failed(app, started->error());
  open_started_note(app, **started);
}

}  // namespace

tl::expected<void, std::string> build(Program& app) {
  main_thread::assert_current("tray::build");
  StatusItem::Handlers handlers{
      [&app](ScreenRect at) { on_activate(app, at); },
      [&app](const std::string& id) { on_menu_event(app, id); },
      [&app] { on_hover(app); },
  };
  built = &app;
  app.tray = std::make_unique<StatusItem>("main", kTooltip, menu_entries(words::current(*app.state)), handlers);
  if (!app.tray->start()) return tl::unexpected(std::string("the tray icon could not be made"));
  apply(app);
  appearance::follow([&app] { apply(app); });
  timing::launch("tray built");
  return {};
}

void refresh(Program& app) {
  if (app.recording_state && app.runtime) app.runtime->spawn(read_look(app));
  else show_look(app, tray_icon::Look::Idle);
}

void refresh_later() {
  main_thread::post([] {
    if (built != nullptr) refresh(*built);
  });
}

void relabel_later() {
  main_thread::post([] {
    if (built != nullptr) relabel(*built);
    else app_menu::rebuild_later();
  });
}

void relabel(Program& app) {
  main_thread::assert_current("tray::relabel");
  if (app.tray) {
    for (const MenuEntry& entry : menu_entries(words::current(*app.state)))
      if (!entry.id.empty() && entry.id != "record") app.tray->set_label(entry.id, entry.label);
  }
  refresh(app);
  app_menu::rebuild(app);
  windows::retitle(app);
}

void on_activate(Program& app, ScreenRect at) {
  const quillet::popover::Anchor anchor{double(at.x), double(at.y), double(at.width), double(at.height), true};
  if (auto done = popover::toggle(app, anchor, true); !done) QLOG_WARN(kTarget, "popover: {}", done.error());
}

void on_hover(Program&) {
  if (!popover::shown()) events::emit_to(std::string(popover::kLabel), events::kPopoverWarm, nullptr);
}

void on_menu_event(Program& app, std::string_view id) {
  main_thread::assert_current("tray::on_menu_event");
  const bool signed_in = app.state->signed_in();
  if (id == "new") {
    if (!signed_in) return show_popover(app);  // to sign in first
    (void)windows::open_compose_blank(app);
  } else if (id == "record") {
    if (!signed_in) return show_popover(app);  // to sign in first
    app.runtime->spawn(record_from_menu(app));
  } else if (id == "web") {
    if (auto opened = windows::open_web(app, std::nullopt); !opened) {
      QLOG_WARN(kTarget, "open in browser: {}", opened.error().display());
      app.hooks.show_notice("no-browser", std::string(words::current(*app.state).no_browser));
    }
  } else if (id == "settings") {
    (void)windows::open_settings(app);
  } else if (id == "quit") {
    terminate::quit(app);
  }
}

}  // namespace quillet::shell::tray
