#pragma once
// What the pages may load and where their windows may go. The pages are
// served on the program's own scheme ("quillet://app/..."); media on
// "quillet-media:". Windows stay on the program's pages: a page that tries
// to leave is stopped, and an https link goes to the desktop's browser.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::page_policy {

inline constexpr std::string_view kAppScheme = "quillet";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kMediaScheme = "quillet-media";

// "quillet://app" followed by `path_and_query` (which begins with "/").
std::string app_url(std::string_view path_and_query);

// True for an address on the program's own pages ("quillet://app/...").
bool is_app_url(std::string_view url);

// The path of an app address without query or fragment ("/note.html"), or
// nothing for any other address.
std::optional<std::string> app_path(std::string_view url);

// "scheme://host[:port]" of an http or https address, lower-cased; nothing
// for anything else.
std::optional<std::string> origin_of(std::string_view url);

// The Content-Security-Policy of every page: its own files, images and media
// from anywhere and from the media scheme, and connections only to the
// server (`api_base_url`'s origin) and the web application (`web_url`'s). No
// page may change its base address or send a form anywhere: both would take
// its links or its data away from the program's pages.
std::string content_security_policy(std::string_view api_base_url, std::string_view web_url);

// Media files are served as what they are, but never as a document that
// could run script in the program's pages: HTML and XML types other than SVG
// become "application/octet-stream"; anything else (SVG pictures included)
// is kept, and the media answers' sandbox policy stops script in an SVG.
std::string media_content_type(std::string_view type);

// The policy every media answer carries: no script, no plugins, no loads.
inline constexpr std::string_view kMediaSecurityPolicy = "sandbox; default-src 'none'";

enum class Navigation {
  Allow,         // the program's own pages
  FramesOnly,    // what a page may show in a frame: media, the web application
  OpenExternal,  // any other https address: handed to the desktop's browser
  Refuse,
};

// What to do when a page of a window tries to go to `url` (`web_url`: the
// web application's address). The window layer keeps FramesOnly addresses
// out of the main frame when their answer comes. A blank or srcdoc page has
// no answer at which a main frame could be stopped, and would leave the window
// empty with its bridge gone: the pages use neither, and both are refused.
Navigation decide_navigation(std::string_view url, std::string_view web_url);

// A navigation as the web view reports it, before anything is loaded.
struct NavigationAction {
  std::string_view url;
  bool new_window = false;    // a new window was asked for (a link's target, window.open)
  bool link_click = false;    // a link was followed
  bool user_gesture = false;  // the user's own click or key started it
};

enum class NavigationStep { Load, Ignore, OpenInBrowser };

// What a window does with `action`. An address outside the program opens in
// the desktop's browser only when the user clicked a link or asked for a new
// window; a page's script alone never starts the browser.
NavigationStep navigation_step(const NavigationAction& action, std::string_view web_url);

// Holds the desktop's browser to one launch a second, however fast a page asks.
class BrowserLaunchPace {
 public:
  using Clock = std::chrono::steady_clock;
  // True when a launch may go now (and counts it); false within a second of the last.
  bool take(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_;
};

}  // namespace quillet::page_policy
