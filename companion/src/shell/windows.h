#pragma once
// The program's windows: one GtkWindow with one web view per label, each
// showing one of the embedded pages. The registry carries the command bridge
// of every view and delivers events to the pages (it is the program's event
// sink). Main thread only, except the event sink, which any thread may call.
#include "commands/dispatcher.h"
#include "commands/events.h"
#include "pages/policy.h"
#include "windows/kinds.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillet::shell {

struct WindowOptions {
  int width = 420;
  int height = 560;
  int min_width = 0;  // 0: no smallest size of our own
  int min_height = 0;
  bool visible = true;
  bool decorated = true;
  bool menubar = true;  // the application menu, in windows that show one
  std::optional<quillet::windows::Ground> ground = std::nullopt;  // none: the theme's and WebKit's own
  // The web view lies in an overlay, whose owner may place it and cover it
  // with other widgets (the popover's side panel).
  bool overlay = false;
};

// Everything a window sees happen to it, for the window-event handler.
enum class WindowEvent { CloseRequested, Destroyed, FocusGained, FocusLost, Moved, Resized };
// Returns false to prevent a requested close.
using WindowEventHandler = std::function<bool(const std::string& label, WindowEvent event)>;

class Windows final : public events::Sink {
 public:
  Windows(GtkApplication* app, WebKitWebContext* context, dispatcher::Dispatcher& dispatcher, std::string web_url);
  ~Windows() override;

  void set_event_handler(WindowEventHandler handler) { on_event_ = std::move(handler); }

  // Opens the window `label` with the page at `page` ("/note.html?id=..."),
  // or returns the existing window of that label unchanged.
  GtkWindow* open(const std::string& label, const std::string& page, const WindowOptions& options);
  GtkWindow* window(const std::string& label) const;
  bool exists(const std::string& label) const { return window(label) != nullptr; }
  // Whether the window exists and shows one of the program's pages (events reach only those).
  bool shows_app_page(const std::string& label) const;
  WebKitWebView* view(const std::string& label) const;
  // The overlay around the web view of a window built with one.
  GtkOverlay* overlay(const std::string& label) const;
  std::vector<std::string> labels() const;
  // The focused window's web view, if one of ours has the focus.
  WebKitWebView* focused_view() const;
  // Paints the window and its web view in `ground` where the page draws
  // nothing (before its first paint, and behind a transparent page).
  void set_ground(const std::string& label, const quillet::windows::Ground& ground);
  // The window's own title, shown while its page has none of its own: a
  // page that titles itself ("<title> — Quillet") titles its window.
  void set_title(const std::string& label, const std::string& title);
  // The windows that were built with a ground.
  std::vector<std::string> grounded() const;
  // Closes the window as its close button does: the event handler may keep
  // it (the popover hides instead); otherwise it is destroyed.
  void request_close(const std::string& label);

  // events::Sink: from any thread.
  void emit_all(std::string_view name, const json::Value& payload) override;
  void emit_to(std::span<const std::string> labels, std::string_view name, const json::Value& payload) override;

 private:
  struct Entry;
  void deliver(const std::vector<std::string>& labels, bool everyone, std::string name, std::string payload);
  void forget(const std::string& label);

  GtkApplication* app_;
  WebKitWebContext* context_;
  dispatcher::Dispatcher& dispatcher_;
  std::string web_url_;
  page_policy::BrowserLaunchPace browser_pace_;  // shared by every window
  WindowEventHandler on_event_;
  std::map<std::string, Entry*> windows_;
};

}  // namespace quillet::shell
