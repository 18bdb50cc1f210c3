#pragma once
// The program's record of its windows: the order the user focused them in,
// the titles their pages gave, which are pinned, which the program took off
// screen itself (parked), which asked not to be remembered, and the last ten
// note, topic and tag windows the user closed with their frames, for
// reopening. From it come the open-windows list of the popover, reopening,
// bringing every window forward, the front window and whether any window
// shows (the program's presence on the desktop).
//
// Free of any window system: the shell is reached through `Host`. One lock
// guards the record and is never held while the host is asked anything.
#include "windows/loads.h"
#include "windows/placement.h"
#include "windows/pool.h"

#include <tl/expected.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::presence {

inline constexpr std::size_t kClosedLimit = 10;
inline constexpr std::string_view kPillLabel = "pill";
inline constexpr std::string_view kProductTitle = "Quillet";
// The pause after another program took the focus before the windows are
// counted again.
inline constexpr std::chrono::milliseconds kAfterHandOver{120};

// Where and how a window opens: its saved frame, and whether it is pinned.
struct Placement {
  std::optional<windows::Frame> frame;
  bool pinned = false;
};

// A window the user closed (or is closing).
struct Saved {
  std::optional<windows::Frame> frame;  // none when the shell could not tell
  pool::Bound::Type kind = pool::Bound::Type::Note;
  std::string key;
  std::optional<std::string> workspace;
  bool pinned = false;
  bool operator==(const Saved&) const = default;
};

enum class Event { FocusGained, CloseRequested, Destroyed, Other };

// What the record asks of the window system. Main thread.
class Host {
 public:
  virtual ~Host() = default;
  // Every window of the program, by label.
  virtual std::vector<std::string> labels() = 0;
  virtual bool exists(const std::string& label) = 0;
  // None when the question could not be answered.
  virtual std::optional<bool> visible(const std::string& label) = 0;
  virtual std::optional<bool> minimized(const std::string& label) = 0;
  // The window's outer position and inner size in logical points.
  virtual std::optional<windows::Frame> frame(const std::string& label) = 0;
  virtual void set_title(const std::string& label, const std::string& title) = 0;
  // The windows other than `except` that are shown, not minimised, and
  // wholly under other programs' windows; none off the main thread.
  virtual std::vector<std::string> covered_windows(const std::string& except) = 0;
  // The windows that a shortcut hid.
  virtual std::vector<std::string> shortcut_hidden() = 0;
  // Takes the window off the screen without closing it.
  virtual void order_out(const std::string& label) = 0;

  // What the pool records.
  virtual std::optional<pool::Bound> assigned(const std::string& label) = 0;
  virtual std::optional<std::string> workspace_for(const std::string& label) = 0;
  virtual std::vector<std::pair<std::string, pool::Bound>> contents() = 0;
  virtual std::optional<std::string> compose_window() = 0;

  // Whether the program shows itself as an application with windows, or
  // lives only in the tray; an error text when the desktop refused.
  virtual tl::expected<void, std::string> set_activation_policy(bool regular) = 0;
  // Hands the keyboard focus to another program's front window; false when
  // none took it.
  virtual bool hand_focus() = 0;
  // Runs `work` on the main thread after `delay`.
  virtual void later(std::chrono::milliseconds delay, std::function<void()> work) = 0;

  // Opens a closed window again; an error text when it could not.
  virtual tl::expected<void, std::string> open(const Saved& saved) = 0;
  virtual void show(const std::string& label) = 0;
  virtual void focus(const std::string& label) = 0;
  virtual void unminimize(const std::string& label) = 0;

  virtual bool popover_shown() = 0;
  virtual bool quitting() = 0;
  // "open-windows" to the popover.
  virtual void announce_open_windows() = 0;
  virtual void refresh_menu() = 0;
};

class Registry {
 public:
  explicit Registry(Host& host) : host_(host) {}
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The bookkeeping of every window event.
  void on_window_event(const std::string& label, Event event);
  // The page's "window_info": its title, and whether it is remembered when closed.
  void set_info(const std::string& label, std::string_view title, std::optional<bool> keep);
  std::vector<windows::OpenWindow> open_list();
  void reopen();
  bool can_reopen();
  void forget_closed();
  // A window resized: once it is on screen again it is no longer parked.
  void note_resize(const std::string& label);
  // A destroyed window leaves the parked set.
  void forget_state(const std::string& label);

  void set_shown(bool shown);
  bool shown();
  // Counts the shown windows again without `label`, on the main loop, and
  // sets the program's presence from that.
  void refresh_without(const std::string& label);
  bool any_window_shown();
  bool is_shown(const std::string& label);

  void set_pinned(const std::string& label, bool pinned);
  bool is_pinned(const std::string& label);
  void park(const std::string& label);
  void unpark(const std::string& label);
  bool is_parked(const std::string& label);

  // A window placed at a saved frame keeps it against its page's first fit:
  // `holds_frame` answers true for the page's initial requests and for its
  // first later one, which ends the hold.
  void hold_frame(const std::string& label);
  bool holds_frame(const std::string& label, bool initial);

  std::optional<std::string> front_window();
  void bring_all_forward();

  // The closed list, oldest first (for the menu and tests).
  std::vector<Saved> closed();

 private:
  bool any_shown_except(std::string_view label);
  // A window's close would bring the program's covered windows up over the
  // other programs': they leave the screen first, parked when tracked.
  void park_covered(const std::string& closing);
  std::vector<std::string> focus_copy();

  Host& host_;
  std::mutex lock_;  // "presence lock": everything below
  std::vector<std::string> focus_order_;  // least recent first
  std::deque<Saved> closed_;             // oldest first
  std::map<std::string, std::string> titles_;
  std::set<std::string> not_kept_, pinned_, parked_, framed_;
  std::map<std::string, Saved> pending_;
  bool shown_ = false;
};

}  // namespace quillet::presence
