/*
 * Opens, shows, sizes and pins the program's note, compose, tag, topic and settings windows, and
 * keeps its window bookkeeping in step with window events. An open call presents a matching window
 * that is already open. Otherwise it takes a spare window from the pool when the workspace is the
 * current one, or builds a hidden window. It then records the window in the pool, places it, and
 * waits for its page. A window is shown once its page says it is ready, or once a fallback timer
 * fires, through show, which fades it in. The shown, awaiting and toggled lists in app.book each
 * have their own lock, while presence keeps pins, parked windows and held frames.
 */
#include "shell/window_ops.h"

#include "base/log.h"
#include "commands/events.h"
#include "pages/policy.h"
#include "app/session.h"
#include "shell/app_menu.h"
#include "shell/appearance.h"
#include "shell/frame_steps.h"
#include "shell/capsule.h"
#include "shell/main_thread.h"
#include "shell/motion.h"
#include "shell/native.h"
#include "shell/screen.h"
#include "shell/screens.h"
#include "windows/kinds.h"
#include "windows/loads.h"
#include "windows/placement.h"
#include "app/words.h"
#include "app/workspace.h"
#include "recording/ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace quillet::shell::windows {
namespace {

using namespace quillet::windows;
using Clock = std::chrono::steady_clock;

// Fallback delays: note_fallback shows a note window still hidden after 2500 ms, the settings
// timer shows its window after 1500 ms, and await_ready shows its window after 400 ms unless
// mark_ready came first.
constexpr guint kNoteFallbackMs = 2500;
constexpr guint kSettingsFallbackMs = 1500;
constexpr guint kReadyFallbackMs = 400;
// recently_shown treats a window as just shown for 300 ms after show recorded it, and compose_fit
// passes that flag to frame_steps::compose.
constexpr auto kRecentlyShown = std::chrono::milliseconds(300);

error::IpcError internal(std::string message) { return error::IpcError::internal(std::move(message)); }

GtkWindow* window_of(Program& app, const std::string& label) { return app.windows->window(label); }

// The titles of the windows whose pages do not title themselves, in the interface language.
std::string compose_title(Program& app) { return std::string(words::current(*app.state).new_note); }
std::string settings_title(Program& app) {
  std::string title(words::current(*app.state).settings);  // the menu item's, without its "…"
  while (title.ends_with("\u2026")) title.resize(title.size() - std::string_view("\u2026").size());
  while (title.ends_with(' ')) title.pop_back();  // "Einstellungen …"
  return title;
}

bool visible(GtkWindow* window) { return gtk_widget_get_visible(GTK_WIDGET(window)); }

GdkWindowState state_of(GtkWindow* window) {
  // A window that is not yet realized has no GdkWindow, so it gets an empty state and counts as
  // neither minimised nor full screen.
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  return native ? gdk_window_get_state(native) : GdkWindowState{};
}
bool minimised(GtkWindow* window) { return state_of(window) & GDK_WINDOW_STATE_ICONIFIED; }
bool full_screen(GtkWindow* window) { return state_of(window) & GDK_WINDOW_STATE_FULLSCREEN; }

// Runs `work` on the main loop after `ms`, with the label; the work finds
// its window gone when it was closed meanwhile.
void after(guint ms, Program& app, std::string label, std::function<void(Program&, const std::string&)> work) {
  // Later belongs to the timeout source, which runs once: the callback deletes it after the work
  // and returns G_SOURCE_REMOVE. Only the label is carried, so the work must look its window up
  // again.
  struct Later {
    Program* app;
    std::string label;
    std::function<void(Program&, const std::string&)> work;
  };
  g_timeout_add(ms, +[](gpointer data) -> gboolean {
    auto* later = static_cast<Later*>(data);
    later->work(*later->app, later->label);
    delete later;
    return G_SOURCE_REMOVE;
  }, new Later{&app, std::move(label), std::move(work)});
}

// Two absent workspaces are equal, and a named one equals only the same name. Spares are used only
// when the request's workspace equals the current one in this sense.
bool same_workspace(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

std::optional<std::string> current_workspace(Program& app) { return app.state->client().workspace(); }

// Builds a hidden window; a label that still has a window is an error.
tl::expected<std::string, error::IpcError> build(Program& app, const std::string& label, const std::string& page,
                                                 const Look& look) {
  if (app.windows->exists(label)) return tl::unexpected(internal(fmt::format("a window labelled {} exists", label)));
  // hidden_options leaves the window invisible, so nothing appears until show or present runs.
  if (app.windows->open(label, page, hidden_options(look)) == nullptr)
    return tl::unexpected(internal(fmt::format("the window {} could not be built", label)));
  return label;
}

// A new window goes on the monitor under the pointer: a little below and
// right of `reference` when that lies there, else centred in its upper part;
// once mapped, it is kept whole inside the work area.
void place_new(Program& app, const std::string& label, GtkWindow* reference) {
  GtkWindow* window = window_of(app, label);
  if (window == nullptr) return;
  // This is requested before the move, so the frame is still kept inside the work area when
  // mapping changes its size.
  screens::keep_whole_when_mapped(window);
  const auto pointer = screens::pointer();
  // Without a pointer position, a default Point picks the monitor. main_index is handed to
  // monitor_under along with that point and the monitor list.
  const auto monitor = quillet::windows::monitor_under(pointer.value_or(quillet::windows::Point{}),
                                                       quillet::popover::logical_monitors(screen::monitors()),
                                                       screens::main_index());
  // With no monitor found, the window stays where GTK puts it, though it has already been asked to
  // stay whole once mapped.
  if (!monitor) return;
  std::optional<quillet::windows::Rect> front;
  if (reference != nullptr) front = screens::outer_of(reference);
  const Area work{monitor->work_x, monitor->work_y, monitor->work_width, monitor->work_height};
  quillet::windows::Rect outer = screens::outer_of(window);
  const auto at = quillet::windows::cascade_position(*monitor, outer, front);
  outer.x = at.x;
  outer.y = at.y;
  // Positions and limits work on the outer frame, and gtk_window_resize takes the inner size. So
  // the minimums have chrome added and the resize has it taken off. For example, a 600-wide frame
  // with 20 of horizontal chrome is resized to 580.
  const auto chrome = screens::chrome_of(window);
  const auto inside = quillet::windows::keep_inside(outer, work, kMinWidth + chrome.horizontal(), kMinHeight + chrome.vertical());
  gtk_window_resize(window, static_cast<int>(std::lround(inside.width - chrome.horizontal())),
                    static_cast<int>(std::lround(inside.height - chrome.vertical())));
  gtk_window_move(window, static_cast<int>(std::lround(inside.x)), static_cast<int>(std::lround(inside.y)));
}

}  // namespace

// A new note window cascades from the front note window.
void place_near_front(Program& app, const std::string& label) {
  // The front window is the cascade origin only when it is a different window bound to a note.
  // Tag, topic and compose windows in front give the no-reference placement.
  GtkWindow* reference = nullptr;
  auto front = front_window(app);
  if (front && *front != label) {
    auto bound = app.pool->assigned(*front);
    if (bound && bound->type == pool::Bound::Type::Note) reference = window_of(app, *front);
  }
  place_new(app, label, reference);
}

namespace {

void note_fallback(Program& app, const std::string& label) {
  // The page normally reveals itself. If the window is gone, or already visible after 2500 ms,
  // nothing happens; otherwise it is shown, and the timing ends as "fallback".
  after(kNoteFallbackMs, app, label, [](Program& app, const std::string& label) {
    GtkWindow* window = window_of(app, label);
    if (window == nullptr || visible(window)) return;
    timing::end(label, "fallback");
    show(app, label);
  });
}

// An inner height no taller than the window's work area holds with its frame.
double fitted_height(GtkWindow* window, double wanted) {
  // Without a known work area, the wanted height passes through unchanged.
  auto work = screens::work_area_of(window);
  return work ? quillet::windows::fit_inner_height(wanted, *work, screens::chrome_of(window)) : wanted;
}

// Whether the window was shown in the last 0.3 s; older records are dropped.
bool recently_shown(Program& app, const std::string& label) {
  // Every query prunes records that are 300 ms old or older under the lock, so the list holds only
  // recent shows. A label shown twice in that time has two records.
  std::lock_guard lock(app.book.shown_lock);
  const auto now = Clock::now();
  std::erase_if(app.book.shown_at, [now](const auto& shown) { return now - shown.second >= kRecentlyShown; });
  return std::ranges::any_of(app.book.shown_at, [&](const auto& shown) { return shown.first == label; });
}

}  // namespace

// The ground colour comes from the current appearance, so the window's background matches the
// theme before its page paints.
WindowOptions hidden_options(const Look& look) {
  WindowOptions options;
  options.width = look.size.width;
  options.height = look.size.height;
  options.min_width = look.minimum.width;
  options.min_height = look.minimum.height;
  options.visible = false;
  options.ground = quillet::windows::ground_colour(appearance::current());
  return options;
}

void retitle(Program& app) {
  main_thread::assert_current("windows::retitle");
  if (!app.windows) return;
  // The compose window gets a title only when the pool has one. The settings label is retitled
  // unconditionally.
  if (auto compose = app.pool ? app.pool->compose_window() : std::nullopt) app.windows->set_title(*compose, compose_title(app));
  app.windows->set_title(std::string(kSettingsLabel), settings_title(app));
}

void follow_theme(Program& app) {
  appearance::follow([&app] {
    // The callback repaints every grounded window with the new appearance's ground colour.
    const auto ground = quillet::windows::ground_colour(appearance::current());
    for (const auto& label : app.windows->grounded()) app.windows->set_ground(label, ground);
  });
}

Done open_note_with(Program& app, const std::string& note_id, bool edit, std::optional<json::Value> note,
                    std::optional<double> at, const std::optional<std::string>& workspace,
                    const std::optional<presence::Placement>& placement) {
  main_thread::assert_current("windows::open_note_with");
  // At most one window exists per note id. A second open never builds a window; it only brings the
  // existing one forward when that one is not still preparing.
  if (auto existing = app.pool->note_window(note_id)) {
    GtkWindow* window = window_of(app, *existing);
    // An invisible window that is not minimised is still preparing its page
    // and shows itself, unless the program took it off the screen (parked).
    if (visible(window) || minimised(window) || app.presence->is_parked(*existing)) present(app, *existing);
    return {};
  }
  std::optional<std::string> spare;
  // Spares are used only for the current workspace. Any other workspace gets a built window whose
  // page address carries that workspace.
  if (same_workspace(workspace, current_workspace(app))) spare = app.pool->take(pool::SpareKind::Note);
  std::string label;
  if (spare) {
    label = *spare;
  } else {
    label = note_label(note_id);
    // Two ids can filter to one label ("a/b" and "ab"): the second gets a label of its own.
    if (app.windows->exists(label)) label = app.pool->next_label(pool::SpareKind::Note);
    auto built = build(app, label, note_page(note_id, workspace, edit), kNoteLook);
    if (!built) return tl::unexpected(built.error());
  }
  timing::begin(label);
  // The pool ties the note id and the workspace to the label before placing. place_near_front then
  // reads pool bindings, including that of the front window.
  app.pool->remember(note_id, label);
  app.pool->assign(label, workspace);
  // A saved placement restores frame and pin; otherwise the window cascades from the front note
  // window.
  if (placement) place(app, label, *placement);
  else place_near_front(app, label);
  if (spare) {
    // A spare's page is already loaded, so the note goes to it as a kNoteLoad event. If its view
    // no longer shows the app page, the spare is destroyed and the open is retried, and the retry
    // passes no note content and no position.
    NoteLoad load{note_id, edit, std::move(note), at};
    if (!app.windows->shows_app_page(label)) {
      gtk_widget_destroy(GTK_WIDGET(window_of(app, label)));
      return open_note_with(app, note_id, edit, std::nullopt, std::nullopt, workspace, placement);
    }
    events::emit_to(label, events::kNoteLoad, load.to_value());
  }
  // Both the spare and the built path rely on the page to reveal the window, with this timer as
  // the backstop.
  note_fallback(app, label);
  return {};
}

Done open_compose(Program& app, std::optional<std::string> kind, std::optional<std::string> text,
                  std::optional<std::string> title, std::optional<std::string> tag,
                  const std::optional<std::string>& workspace) {
  main_thread::assert_current("windows::open_compose");
  if (auto open = app.pool->compose_window()) {
    // Only one compose window is allowed. Asking again presents it, and the new kind, text, title
    // and tag are ignored.
    present(app, *open);  // there is one compose window; this request's content is dropped
    return {};
  }
  const ComposeLoad load = ComposeLoad::from_arguments(kind, text, title, tag);
  std::optional<std::string> label;
  // deliver hands the load to a spare compose page and returns that spare's label; with no spare,
  // a window is built with the load in its page address.
  if (same_workspace(workspace, current_workspace(app))) label = app.pool->deliver(pool::SpareKind::Compose, load.to_value());
  if (!label) {
    auto built = build(app, app.pool->next_label(pool::SpareKind::Compose), compose_page(workspace, load), kComposeLook);
    if (!built) return tl::unexpected(built.error());
    label = *built;
  }
  timing::begin(*label);
  // The pool records this as the compose window before placing, so a second request during loading
  // presents it rather than building another.
  app.pool->set_compose_window(*label);
  app.pool->assign(*label, workspace);
  app.windows->set_title(*label, compose_title(app));
  place_new(app, *label, nullptr);
  await_ready(app, *label);
  return {};
}

namespace {

// ListKind lets one function serve tags and topics: pool lookups and records through member
// pointers, label and page builders, and topic choosing between TopicLoad and TagLoad.
struct ListKind {
  std::optional<std::string> (pool::Pool::*find)(const std::string&);
  void (pool::Pool::*remember)(const std::string&, const std::string&);
  std::string (*label)(std::string_view);
  std::string (*page)(std::string_view, const std::optional<std::string>&);
  bool topic;
};

Done open_list_window(Program& app, const ListKind& kind, const std::string& raw, const std::optional<std::string>& workspace,
                      const presence::Placement& placement) {
  main_thread::assert_current("windows::open_list_window");
  // Keys are trimmed, so " work" and "work" share one window, and the binding lookups trim the
  // same way.
  const std::string key = trimmed(raw);
  // An existing window is reused only when its workspace is the requested one.
  if (auto existing = (app.pool.get()->*kind.find)(key);
      existing && same_workspace(app.pool->workspace_for(*existing), workspace)) {
    // A window still awaiting its ready signal is not presented here, since mark_ready or the 400
    // ms fallback will show it once its page is prepared.
    bool awaited = false;
    {
      std::lock_guard lock(app.book.awaiting_lock);
      awaited = std::ranges::find(app.book.awaiting, *existing) != app.book.awaiting.end();
    }
    if (!awaited) present(app, *existing);
    return {};
  }
  std::optional<std::string> label;
  if (same_workspace(workspace, current_workspace(app))) {
    json::Value payload = kind.topic ? TopicLoad{key}.to_value() : TagLoad{key}.to_value();
    label = app.pool->deliver(pool::SpareKind::Note, payload);
  }
  if (!label) {
    // Tag and topic windows share kTopicLook.
    auto built = build(app, kind.label(key), kind.page(key, workspace), kTopicLook);
    if (!built) return tl::unexpected(built.error());
    label = *built;
  }
  timing::begin(*label);
  (app.pool.get()->*kind.remember)(key, *label);
  app.pool->assign(*label, workspace);
  // A saved frame goes through place, which also applies the pin. Otherwise the window takes the
  // default position and gets the pin separately.
  if (placement.frame) place(app, *label, placement);
  else {
    place_new(app, *label, nullptr);
    if (placement.pinned) set_pinned(app, *label, true);
  }
  await_ready(app, *label);
  return {};
}

// The two kinds differ only in their pool members, label and page builders, and load type.
constexpr ListKind kTagKind{&pool::Pool::tag_window, &pool::Pool::remember_tag, tag_label, tag_page, false};
constexpr ListKind kTopicKind{&pool::Pool::topic_window, &pool::Pool::remember_topic, topic_label, topic_page, true};

}  // namespace

Done open_tag_with(Program& app, const std::string& tag, const std::optional<std::string>& workspace,
                   const presence::Placement& placement) {
  // Keys that are blank after trimming are rejected here, so open_list_window never sees an empty
  // key.
  if (trimmed(tag).empty()) return tl::unexpected(internal("empty tag"));
  return open_list_window(app, kTagKind, tag, workspace, placement);
}

Done open_topic_with(Program& app, const std::string& title, const std::optional<std::string>& workspace,
                     const presence::Placement& placement) {
  if (trimmed(title).empty()) return tl::unexpected(internal("empty topic title"));
  return open_list_window(app, kTopicKind, title, workspace, placement);
}

Done open_settings(Program& app) {
  main_thread::assert_current("windows::open_settings");
  const std::string label(kSettingsLabel);
  if (app.windows->exists(label)) {
    present(app, label);
    return {};
  }
  timing::begin(label);
  auto built = build(app, label, "/settings.html", kSettingsLook);
  if (!built) return tl::unexpected(built.error());
  GtkWindow* window = window_of(app, label);
  app.windows->set_title(label, settings_title(app));
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);  // no maximise or minimise
  place_new(app, label, nullptr);
  after(kSettingsFallbackMs, app, label, [](Program& app, const std::string& label) {
    GtkWindow* window = window_of(app, label);
    if (window != nullptr && !visible(window)) show(app, label);
  });
  return {};
}

Done open_web(Program& app, const std::optional<std::string>& path) {
  auto address = web_address(session::web_url(app.api_base_url), path);
  if (!address) return tl::unexpected(internal(std::string(display(address.error()))));
  GError* error = nullptr;
  // The address goes to the desktop's default handler. Any GError is freed after its message is
  // copied, and a failure with no GError gets a fixed message.
  if (!g_app_info_launch_default_for_uri(address->c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "the browser could not be opened";
    if (error) g_error_free(error);
    return tl::unexpected(internal(message));
  }
  return {};
}

Done open_note_binding(Program& app, const std::string& note_id) {
  // Bindings toggle a window that is already open and open one only when none exists.
  if (auto label = app.pool->note_window(note_id)) {
    toggle(app, *label);
    return {};
  }
  // A meeting's note belongs to its meeting's workspace, whichever is current.
  return open_note_with(app, note_id, false, std::nullopt, std::nullopt, recorder::note_workspace(*app.app, note_id));
}

Done open_tag_binding(Program& app, const std::string& tag) {
  if (auto label = app.pool->tag_window(trimmed(tag))) {
    toggle(app, *label);
    return {};
  }
  // Tag and topic bindings open in the current workspace, unlike note bindings.
  return open_tag_with(app, tag, current_workspace(app));
}

Done open_topic_binding(Program& app, const std::string& title) {
  if (auto label = app.pool->topic_window(trimmed(title))) {
    toggle(app, *label);
    return {};
  }
  return open_topic_with(app, title, current_workspace(app));
}

Done open_compose_blank(Program& app) {
  if (auto label = app.pool->compose_window()) {
    toggle(app, *label);
    return {};
  }
  return open_compose(app, std::nullopt, std::nullopt, std::nullopt, std::nullopt, current_workspace(app));
}

void present(Program& app, const std::string& label) {
  GtkWindow* window = window_of(app, label);
  if (window == nullptr) return;
  // Presenting marks the program as shown, raises the window, clears any parked state and rechecks
  // the capsule.
  app.presence->set_shown(true);
  native::present(window);
  app.presence->unpark(label);
  capsule::update(app);  // a meeting's note in sight hides the capsule
}

// Shown transparent and faded in, so that the page appears without a flash.
void show(Program& app, const std::string& label) {
  {
    // The time is recorded before the window appears, so a compose_fit arriving right after the
    // show sees it as recently shown.
    std::lock_guard lock(app.book.shown_lock);
    app.book.shown_at.emplace_back(label, Clock::now());
  }
  // The window goes transparent before present maps it, so its first frame on screen is not
  // opaque.
  motion::fade_window(app, label, false, 0);
  present(app, label);
  motion::fade_window(app, label, true, 1);
}

bool take_awaiting(Program& app, const std::string& label) {
  std::lock_guard lock(app.book.awaiting_lock);
  // This is true only for the first caller after await_ready. mark_ready and the fallback timer
  // both use it, so exactly one of them shows the window. std::erase removes every copy of the
  // label.
  return std::erase(app.book.awaiting, label) > 0;
}

void await_ready(Program& app, const std::string& label) {
  {
    std::lock_guard lock(app.book.awaiting_lock);
    app.book.awaiting.push_back(label);
  }
  // If mark_ready already took the label, the timer does nothing. It also does nothing if the
  // window is gone or visible.
  after(kReadyFallbackMs, app, label, [](Program& app, const std::string& label) {
    if (!take_awaiting(app, label)) return;
    GtkWindow* window = window_of(app, label);
    if (window == nullptr || visible(window)) return;
    timing::end(label, "fallback");
    show(app, label);
  });
}

void mark_ready(Program& app, const std::string& label) {
  // Timing ends as "ready" even for a window that was not awaited, such as one shown by its
  // fallback.
  timing::end(label, "ready");
  if (!take_awaiting(app, label)) return;
  GtkWindow* window = window_of(app, label);
  if (window != nullptr && !visible(window)) show(app, label);
}

Done reveal(Program& app, const std::string& label, const std::optional<timing::Phases>& phases) {
  // Labels other than note labels succeed as a no-op, and so does a note window that is already
  // visible, so only the first reveal shows it and emits kRevealed.
  if (!is_note_label(label)) return {};
  GtkWindow* window = window_of(app, label);
  if (window == nullptr) return tl::unexpected(internal(fmt::format("no window {}", label)));
  if (visible(window)) return {};
  timing::phases(label, phases.value_or(timing::Phases{}));
  timing::end(label, "revealed");
  app.pool->hurry();
  show(app, label);
  events::emit_to(label, events::kRevealed, nullptr);
  return {};
}

// Runs on the main thread, where every question to a window is answered at
// once: the toggle list's lock guards only the list, never a round trip.
void toggle(Program& app, const std::string& label) {
  main_thread::assert_current("windows::toggle");
  GtkWindow* window = window_of(app, label);
  if (window == nullptr) return;
  // The toggled list holds windows hidden by toggle. On the first toggle of an active note, its
  // label is pushed and it is hidden; on the next toggle, was_toggled is true and the window is
  // presented. The window must be visible, not minimised and active to be hidden; any other state
  // presents it.
  bool was_toggled = false;
  {
    std::lock_guard lock(app.book.toggled_lock);
    was_toggled = std::erase(app.book.toggled, label) > 0;
  }
  if (was_toggled && !visible(window)) return present(app, label);
  if (visible(window) && !minimised(window) && gtk_window_is_active(window)) {
    {
      std::lock_guard lock(app.book.toggled_lock);
      app.book.toggled.push_back(label);
    }
    gtk_widget_hide(GTK_WIDGET(window));
    capsule::update(app);
    app.presence->refresh_without(label);
    return;
  }
  // An invisible window that is neither minimised nor parked off the screen
  // is still preparing its page, which shows it.
  if (visible(window) || minimised(window) || app.presence->is_parked(label)) present(app, label);
}

void set_pinned(Program& app, const std::string& label, bool pinned) {
  GtkWindow* window = window_of(app, label);
  if (window != nullptr) {
    // Pinning keeps the window above others and sticks it to every desktop. Presence, the page
    // event and the menu are updated even when the window is missing.
    gtk_window_set_keep_above(window, pinned);
    if (pinned) gtk_window_stick(window);
    else gtk_window_unstick(window);
  }
  app.presence->set_pinned(label, pinned);
  events::emit_to(label, events::kWindowPinned, json::Value(pinned));
  app_menu::refresh(app);
}

bool is_pinned(Program& app, const std::string& label) { return app.presence->is_pinned(label); }

std::pair<double, double> note_area(Program& app, const std::string& label) {
  GtkWindow* window = window_of(app, label);
  GdkDisplay* display = gdk_display_get_default();
  // 1280×800 is returned when there is no window, display or monitor. Realizing first gives an
  // unshown window a GdkWindow to locate its monitor.
  if (window == nullptr || display == nullptr) return {1280, 800};
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(display, native) : nullptr;
  if (monitor == nullptr) return {1280, 800};
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);  // already in logical points
  return {static_cast<double>(work.width), static_cast<double>(work.height)};
}

namespace {

// What the window adds above and below its page (its menu bar): the page
// asks for its own size, the window is sized as a whole.
int chrome_height(Program& app, const std::string& label) {
  GtkWindow* window = window_of(app, label);
  WebKitWebView* view = app.windows->view(label);
  if (window == nullptr || view == nullptr) return 0;
  int window_height = 0, view_height = 0;
  gtk_widget_get_preferred_height(GTK_WIDGET(window), &window_height, nullptr);
  gtk_widget_get_preferred_height(GTK_WIDGET(view), &view_height, nullptr);
  // The result is clamped at 0, so a view whose preferred height exceeds the window's adds no
  // negative chrome.
  return std::max(window_height - view_height, 0);
}

}  // namespace

tl::expected<bool, error::IpcError> note_window_size(Program& app, const std::string& label, double width,
                                                     double height, bool initial, std::optional<bool> animate) {
  GtkWindow* window = window_of(app, label);
  // Any non-finite size is rejected before any window change.
  if (!is_note_label(label) || window == nullptr || !std::isfinite(width) || !std::isfinite(height))
    return tl::unexpected(internal("invalid note window size"));
  if (initial && visible(window)) return false;  // an initial size applies only before the window shows
  // A window reopened at its saved frame keeps it against the page's first fit.
  if (app.presence->holds_frame(label, initial)) return false;
  if (full_screen(window)) return false;
  // The page is sized against the area less the chrome, and the chrome is added back for the
  // frame. With an 800-tall area and 30 of chrome, note_size gets 770, and a 600 result becomes a
  // 630 window.
  auto [area_width, area_height] = note_area(app, label);
  const int chrome = chrome_height(app, label);
  auto size = note_size(width, height, area_width, area_height - chrome);
  frame_steps::note(window, size->width, size->height + chrome, initial, animate);
  return true;
}

tl::expected<bool, error::IpcError> note_window_zoom(Program& app, const std::string& label,
                                                     std::optional<bool> zoomed) {
  GtkWindow* window = window_of(app, label);
  if (!is_note_label(label) || window == nullptr) return tl::unexpected(internal("not a note window"));
  // With no request, only the current state is returned. Otherwise zoom toggles only when the
  // state differs, and the requested state is returned.
  const bool now = motion::zoomed(window);
  if (!zoomed) return now;
  if (*zoomed != now) motion::zoom(window);
  return *zoomed;
}

// The page asks for its own height; the menu bar above it comes on top, and
// the whole window stays inside its work area.
Done compose_fit(Program& app, const std::string& label, double height) {
  GtkWindow* window = window_of(app, label);
  if (window == nullptr) return tl::unexpected(internal(fmt::format("no window {}", label)));
  int width = 0, current = 0;
  gtk_window_get_size(window, &width, &current);
  const int menubar = screens::menubar_height(window);
  // The page height is the inner height without the menu bar. An empty result from compose_height
  // leaves the window as it is.
  auto target = compose_height(height, current - menubar);
  if (!target) return {};
  frame_steps::compose(window, fitted_height(window, *target + menubar), recently_shown(app, label));
  return {};
}

Done settings_fit(Program& app, double height, bool animate) {
  const std::string label(kSettingsLabel);
  GtkWindow* window = window_of(app, label);
  // A missing settings window is not an error: the fit is simply dropped.
  if (window == nullptr) return {};
  // The page asks for its own height; the menu bar comes on top, and the
  // window is never taller than its work area.
  const double inner = fitted_height(window, settings_height(height) + screens::menubar_height(window));
  // The flag for an invisible window and a callback that ends the timing and shows it go to
  // frame_steps::settings, which decides when the callback runs.
  frame_steps::settings(window, inner, animate, !visible(window), [&app, label] {
    timing::end(label, "fitted");
    show(app, label);
  });
  return {};
}

tl::expected<double, error::IpcError> side_room(Program& app, const std::string& label, bool open, double need) {
  GtkWindow* window = window_of(app, label);
  // Only the popover grows sideways, and a non-finite need is rejected.
  if (label != kPopoverLabel || window == nullptr || !std::isfinite(need))
    return tl::unexpected(internal("invalid side room"));
  if (full_screen(window)) {
    // In full screen no growth is kept, so a later close does not shrink the window.
    app.side_grown = 0;
    return 0.0;
  }
  double given = 0;
  if (open) {
    // Room is the work-area width less the frame width, floored; with no monitor it stays infinite
    // and side_room alone limits the growth. The growth given is stored for the close.
    double room = INFINITY;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(gdk_display_get_default(), native) : nullptr;
    if (monitor != nullptr && native != nullptr) {
      GdkRectangle work{}, frame{};
      gdk_monitor_get_workarea(monitor, &work);
      gdk_window_get_frame_extents(native, &frame);
      room = std::floor(static_cast<double>(work.width - frame.width));
    }
    given = quillet::windows::side_room(need, room);
    app.side_grown = given;
  } else {
    // Closing takes the stored growth and resets it to 0, so it undoes exactly what opening added.
    // A stored NaN makes the close use need rounded instead.
    const double grown = app.side_grown.exchange(0);
    given = std::isnan(grown) ? round_points(std::max(need, 0.0)) : grown;
  }
  // Growth under one point changes nothing and reports 0.
  if (given < 1) return 0.0;
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  // With width 900 and 240 given, opening makes 1140 and closing makes 660. Shrinking never goes
  // below 1.
  const int next = open ? width + static_cast<int>(given) : std::max(width - static_cast<int>(given), 1);
  gtk_window_resize(window, next, height);
  return given;
}

void place(Program& app, const std::string& label, const presence::Placement& placement) {
  GtkWindow* window = window_of(app, label);
  if (window == nullptr) return;
  if (placement.frame) {
    screens::keep_whole_when_mapped(window);
    // place_saved fits the saved frame to the current monitors and the chrome. hold_frame makes
    // note_window_size ignore the page's first fit, through holds_frame.
    const auto frame = quillet::windows::place_saved(*placement.frame, quillet::popover::logical_monitors(screen::monitors()),
                                                     screens::main_index(), screens::chrome_of(window));
    gtk_window_resize(window, static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
    gtk_window_move(window, static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)));
    app.presence->hold_frame(label);
  }
  // Pinning is applied even without a saved frame.
  if (placement.pinned) set_pinned(app, label, true);
}

std::optional<std::string> front_window(Program& app) { return app.presence->front_window(); }

bool can_reopen(Program& app) { return app.presence->can_reopen(); }

void reopen(Program& app) { app.presence->reopen(); }

void toggle_pin(Program& app) {
  auto front = front_window(app);
  if (!front) return;
  // The front window's pin is flipped. With no front window, nothing happens.
  set_pinned(app, *front, !is_pinned(app, *front));
}

void fit_front(Program& app) {
  auto front = front_window(app);
  if (!front) return;
  auto bound = app.pool->assigned(*front);
  // Only note windows are asked to fit; the page does the fitting after kFitNote.
  if (bound && bound->type == pool::Bound::Type::Note) events::emit_to(*front, events::kFitNote, nullptr);
}

void on_window_event(Program& app, const std::string& label, WindowEvent event) {
  switch (event) {
    // Every window event reaches presence, with events other than focus gain, close request and
    // destroy passed as Other.
    case WindowEvent::FocusGained: app.presence->on_window_event(label, presence::Event::FocusGained); break;
    case WindowEvent::CloseRequested: app.presence->on_window_event(label, presence::Event::CloseRequested); break;
    case WindowEvent::Destroyed: app.presence->on_window_event(label, presence::Event::Destroyed); break;
    default: app.presence->on_window_event(label, presence::Event::Other); break;
  }
  const bool note_or_popover = is_note_label(label) || label == kPopoverLabel;
  if (event == WindowEvent::Resized && note_or_popover) app.presence->note_resize(label);
  if (event == WindowEvent::Destroyed) {
    // Cleanup on destroy also drops the label from the toggled list, so a new window reusing the
    // label does not start as if it had been hidden by toggle.
    if (note_or_popover) app.presence->forget_state(label);
    app.pool->window_gone(label);
    std::lock_guard lock(app.book.toggled_lock);
    std::erase(app.book.toggled, label);
  }
}

}  // namespace quillet::shell::windows
