/*
 * Builds and keeps one GTK window with one WebKit view for each label, each window's record held
 * as a heap-allocated Entry in the windows_ map. open builds the window and its view and connects
 * the view's navigation-policy, close and title signals and the window's delete, focus, configure
 * and destroy signals, all with the Entry as their data. Those handlers pass what happens to the
 * owner's event handler. The destroy handler frees the Entry through forget, so the Entry lives
 * only as long as its window. Events from any thread are turned into JSON text and queued onto the
 * main thread, where deliver hands them only to views showing one of the program's pages.
 */
#include "shell/windows.h"

#include "pages/policy.h"
#include "shell/bridge.h"
#include "shell/bridge_scripts.h"
#include "shell/main_thread.h"
#include "shell/native.h"
#include "shell/screens.h"
#include "shell/x_focus.h"

#include <algorithm>

namespace quillet::shell {
namespace {

// The pages' documents carry the product's name until they title themselves.
constexpr char kProductTitle[] = "Quillet";

}  // namespace

// Per-window record, given as user data to every signal handler of the window and its view. x, y,
// width and height hold the last frame a configure event reported; comparing against them tells a
// move from a resize. The record belongs to windows_ and is deleted in forget.
struct Windows::Entry {
  Windows* owner;
  std::string label;
  GtkWindow* window;
  WebKitWebView* view;
  int x = 0, y = 0, width = 0, height = 0;
  GtkOverlay* overlay = nullptr;     // around the view, when asked for
  GtkCssProvider* ground = nullptr;  // the window's background, once grounded
  std::string title = kProductTitle;  // the window's own, under a page that has none
};

namespace {

// Compact text (indent -1 means no line breaks). Bytes that are not valid UTF-8 are replaced
// rather than raising an error, so a payload carrying bad text still reaches the pages.
std::string json_text(const json::Value& value) {
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

void open_in_browser(const char* uri) {
  // Asks the desktop's default handler to open the URI, without waiting for the launch or checking
  // its result.
  g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
}

bool on_app_page(WebKitWebView* view) {
  // A view with no URI yet, before its first load, counts as not on a program page, so it gets no
  // events.
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && page_policy::is_app_url(uri);
}

// The page's own title when it has one, else the window's.
void show_title(GtkWindow* window, WebKitWebView* view, const std::string& own) {
  // An empty title, or one equal to the product name, counts as no title. For example, with a page
  // title of "Quillet" and own set to "Settings", the window shows "Settings"; with a page title
  // of "Draft — Quillet" it shows that title.
  const char* page = webkit_web_view_get_title(view);
  const bool titled = page != nullptr && *page != '\0' && std::string_view(page) != kProductTitle;
  gtk_window_set_title(window, titled ? page : own.c_str());
}

}  // namespace

Windows::Windows(GtkApplication* app, WebKitWebContext* context, dispatcher::Dispatcher& dispatcher,
                 std::string web_url)
    : app_(app), context_(context), dispatcher_(dispatcher), web_url_(std::move(web_url)) {}

Windows::~Windows() {
  // Iterates over a copy: each destroy runs the "destroy" handler, which erases its label from
  // windows_ through forget and would invalidate an iterator into the live map.
  auto entries = windows_;
  for (auto& [label, entry] : entries) gtk_widget_destroy(GTK_WIDGET(entry->window));
}

GtkWindow* Windows::open(const std::string& label, const std::string& page, const WindowOptions& options) {
  main_thread::assert_current("Windows::open");
  // Opening an existing label returns its window and ignores the new options, so asking twice
  // never builds a second view.
  if (auto found = windows_.find(label); found != windows_.end()) return found->second->window;

  // Without a GtkApplication a plain toplevel is built, and the menubar option has no effect.
  GtkWidget* window = app_ != nullptr ? gtk_application_window_new(app_) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (app_ != nullptr) gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), options.menubar);
  gtk_window_set_title(GTK_WINDOW(window), kProductTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  gtk_window_set_decorated(GTK_WINDOW(window), options.decorated);
  native::setup(GTK_WINDOW(window));
  // The smallest-size hint is set only when both sides are positive; a zero in either means no
  // smallest size.
  if (options.min_width > 0 && options.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_width;
    geometry.min_height = options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Under a WebDriver every view is one that the driver may control.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            manager, "is-controlled-by-automation",
                                            webkit_web_context_is_automation_allowed(context_), nullptr));
  bridge::attach(manager, view, dispatcher_, label);
  // The view holds the manager from its construction on, so the local reference is dropped once
  // the bridge is attached.
  g_object_unref(manager);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Pages may not open windows from script on their own.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without a compositing manager an X server keeps no picture of a covered
  // window, and a composited web view repaints an uncovered part only with
  // its next frame: it would stay blank until the page changes. Drawn by the
  // view itself, every uncovered part is painted again at once.
  if (!gdk_screen_is_composited(gtk_widget_get_screen(window)))
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The record is made before any signal is connected, because every handler gets it as its data.
  auto* entry = new Entry{this, label, GTK_WINDOW(window), view};
  windows_[label] = entry;

  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     auto* e = static_cast<Entry*>(data);
                     // Responses are checked only when they are the main frame's main resource;
                     // anything else returns FALSE and gets WebKit's default handling.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                       auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                       const char* uri =
                           webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
                       // Only the program's pages ever stand in the main frame.
                       if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
                           !page_policy::is_app_url(uri ? uri : "")) {
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                       }
                       return FALSE;
                     }
                     // Both plain navigations and new-window requests come here, and each gets an
                     // explicit decision, so the handler always returns TRUE.
                     auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
                     const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     const std::string uri = raw ? raw : "";
                     page_policy::NavigationAction asked;
                     asked.url = uri;
                     asked.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
                     asked.link_click =
                         webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
                     asked.user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
                     // navigation_step weighs the action against the web URL given at
                     // construction.
                     switch (page_policy::navigation_step(asked, e->owner->web_url_)) {
                       case page_policy::NavigationStep::Load:
                         webkit_policy_decision_use(decision);
                         break;
                       case page_policy::NavigationStep::OpenInBrowser:
                         // browser_pace_ is shared by every window, so a burst of clicks across
                         // several windows launches the browser only as often as take allows; a
                         // refused launch still ignores the navigation.
                         if (e->owner->browser_pace_.take(page_policy::BrowserLaunchPace::Clock::now())) {
                           open_in_browser(uri.c_str());
                         }
                         webkit_policy_decision_ignore(decision);
                         break;
                       case page_policy::NavigationStep::Ignore:
                         webkit_policy_decision_ignore(decision);
                         break;
                     }
                     return TRUE;
                   }),
                   entry);
  // A page that closes itself (window.close()) closes its window the way the
  // close button does. Deferred to the main loop: the view is inside its own
  // signal and must not be destroyed there.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* e = static_cast<Entry*>(data);
                     // Owner and label are copied into the closure rather than keeping the record,
                     // which may be deleted before the queued call runs. request_close looks the
                     // label up again and does nothing if the window is gone.
                     main_thread::queue([owner = e->owner, label = e->label] { owner->request_close(label); });
                   }),
                   entry);
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView*, GParamSpec*, gpointer data) {
                     auto* e = static_cast<Entry*>(data);
                     // Runs on every change of the page's title, so the window follows the page or
                     // falls back to its own title.
                     show_title(e->window, e->view, e->title);
                   }),
                   entry);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* e = static_cast<Entry*>(data);
                     auto& handler = e->owner->on_event_;
                     // TRUE, which keeps the window, only when a handler exists and refuses the
                     // close; without a handler GTK destroys the window.
                     return handler && !handler(e->label, WindowEvent::CloseRequested);
                   }),
                   entry);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* e = static_cast<Entry*>(data);
                     // Returns FALSE so GTK's own focus handling still runs.
                     if (e->owner->on_event_) e->owner->on_event_(e->label, WindowEvent::FocusGained);
                     return FALSE;
                   }),
                   entry);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* e = static_cast<Entry*>(data);
                     // A hotkey's key grab is no loss of focus: a settings
                     // page recording a shortcut must hear that very hotkey.
                     if (x_focus::holds_input_focus(e->window)) return FALSE;
                     if (e->owner->on_event_) e->owner->on_event_(e->label, WindowEvent::FocusLost);
                     return FALSE;
                   }),
                   entry);
  g_signal_connect(window, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer data) -> gboolean {
                     auto* e = static_cast<Entry*>(data);
                     // Compared with the last recorded frame, so a repeated identical frame
                     // reports nothing. From 100,100 at 400x500 to 120,100 at 400x500 only Moved
                     // fires. The first event compares against zeros and reports both kinds unless
                     // the frame is at the origin or zero-sized.
                     const bool moved = event->x != e->x || event->y != e->y;
                     const bool resized = event->width != e->width || event->height != e->height;
                     e->x = event->x;
                     e->y = event->y;
                     e->width = event->width;
                     e->height = event->height;
                     // When both change, Moved is reported before Resized.
                     if (e->owner->on_event_ && moved) e->owner->on_event_(e->label, WindowEvent::Moved);
                     if (e->owner->on_event_ && resized) e->owner->on_event_(e->label, WindowEvent::Resized);
                     return FALSE;
                   }),
                   entry);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* e = static_cast<Entry*>(data);
                     Windows* owner = e->owner;
                     // The label is copied before forget deletes the record. The handler then
                     // hears Destroyed after the label has left the registry, so window(label)
                     // already returns null inside it.
                     const std::string label = e->label;
                     owner->forget(label);
                     if (owner->on_event_) owner->on_event_(label, WindowEvent::Destroyed);
                   }),
                   entry);

  // Runs after the record is in windows_, because set_ground looks the label up there.
  if (options.ground) set_ground(label, *options.ground);
  if (options.overlay) {
    // An overlay child rather than its main child: the owner may give the
    // view another frame than the window's.
    entry->overlay = GTK_OVERLAY(gtk_overlay_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->overlay));
    gtk_overlay_add_overlay(entry->overlay, GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(entry->overlay));
  } else {
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  }
  // Only the view is shown here; the window itself stays hidden unless options.visible presents
  // it.
  gtk_widget_show(GTK_WIDGET(view));
  // The sizes asked for are the page's; the menu bar (made as the window is
  // realised) comes on top of them.
  if (options.menubar && app_ != nullptr) {
    // Realising the window builds its menu bar, so its height can be measured. A 560 page height
    // with a 30-pixel bar becomes 590.
    gtk_widget_realize(window);
    gtk_window_resize(GTK_WINDOW(window), options.width, options.height + screens::menubar_height(GTK_WINDOW(window)));
  }
  // The page path is turned into a program URL, and loading starts before the window is presented.
  webkit_web_view_load_uri(view, page_policy::app_url(page).c_str());
  // A hidden window is left for its caller to show later.
  if (options.visible) gtk_window_present(GTK_WINDOW(window));
  return GTK_WINDOW(window);
}

void Windows::request_close(const std::string& label) {
  main_thread::assert_current("Windows::request_close");
  GtkWindow* found = window(label);
  if (found == nullptr) return;
  // The same veto as the close button's delete-event: a handler returning false keeps the window.
  // Destroying it then runs the destroy handler, which forgets the label.
  if (on_event_ && !on_event_(label, WindowEvent::CloseRequested)) return;
  gtk_widget_destroy(GTK_WIDGET(found));
}

void Windows::set_ground(const std::string& label, const quillet::windows::Ground& ground) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  Entry* e = found->second;
  // Ground channels run from 0 to 255 and are scaled to 0–1 for the view, always opaque. For
  // example 255,128,0 becomes 1.0, about 0.502 and 0.0.
  const GdkRGBA colour{ground.red / 255.0, ground.green / 255.0, ground.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(e->view, &colour);
  // Each window gets one CSS provider, made on the first call and reused afterwards; later calls
  // only reload its CSS. Application priority puts it above the theme.
  if (e->ground == nullptr) {
    e->ground = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(e->window)), GTK_STYLE_PROVIDER(e->ground),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // The same colour as whole numbers paints the window behind the view, so both match before and
  // after the page draws.
  const std::string css = "window { background-color: rgb(" + std::to_string(ground.red) + ", " +
                          std::to_string(ground.green) + ", " + std::to_string(ground.blue) + "); }";
  gtk_css_provider_load_from_data(e->ground, css.c_str(), -1, nullptr);
}

void Windows::set_title(const std::string& label, const std::string& title) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  // Kept in the record so later page title changes can fall back to it.
  found->second->title = title;
  show_title(found->second->window, found->second->view, title);
}

std::vector<std::string> Windows::grounded() const {
  // Lists every window whose provider exists, that is, every window set_ground has run for at
  // least once.
  std::vector<std::string> out;
  for (const auto& [label, entry] : windows_)
    if (entry->ground != nullptr) out.push_back(label);
  return out;
}

void Windows::forget(const std::string& label) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  // Drops the reference gtk_css_provider_new gave; the record is deleted after that.
  if (found->second->ground != nullptr) g_object_unref(found->second->ground);
  delete found->second;
  windows_.erase(found);
}

GtkWindow* Windows::window(const std::string& label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second->window;
}

WebKitWebView* Windows::view(const std::string& label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second->view;
}

GtkOverlay* Windows::overlay(const std::string& label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second->overlay;
}

bool Windows::shows_app_page(const std::string& label) const {
  WebKitWebView* found = view(label);
  return found != nullptr && on_app_page(found);
}

std::vector<std::string> Windows::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, entry] : windows_) out.push_back(label);
  return out;
}

WebKitWebView* Windows::focused_view() const {
  // The first active window in label order; nullptr when none of ours is active.
  for (const auto& [label, entry] : windows_)
    if (gtk_window_is_active(entry->window)) return entry->view;
  return nullptr;
}

void Windows::emit_all(std::string_view name, const json::Value& payload) {
  // An empty label list with everyone set reaches every window on a program page.
  deliver({}, true, std::string(name), json_text(payload));
}

void Windows::emit_to(std::span<const std::string> labels, std::string_view name, const json::Value& payload) {
  // The labels are copied into a vector because the span may not outlive the queued call.
  deliver(std::vector<std::string>(labels.begin(), labels.end()), false, std::string(name), json_text(payload));
}

void Windows::deliver(const std::vector<std::string>& labels, bool everyone, std::string name, std::string payload) {
  // Everything is captured by value and run on the main thread, so windows_ is read only there. A
  // label with no open window is skipped without notice.
  main_thread::queue([this, labels, everyone, name = std::move(name), payload = std::move(payload)] {
    for (const auto& [label, entry] : windows_) {
      if (!everyone && std::find(labels.begin(), labels.end(), label) == labels.end()) continue;
      // A view away from the program's pages gets no events.
      if (!on_app_page(entry->view)) continue;
      // The event goes as a dictionary of two strings, name and the payload's JSON text, to the
      // delivery script in the bridge's script world. No callback is given, so the result is never
      // read.
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
      g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
      webkit_web_view_call_async_javascript_function(entry->view, bridge_scripts::kDeliverEvent, -1,
                                                     g_variant_builder_end(&builder), bridge_scripts::kWorld,
                                                     nullptr, nullptr, nullptr, nullptr);
    }
  });
}

}  // namespace quillet::shell
