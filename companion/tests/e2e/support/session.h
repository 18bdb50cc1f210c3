#pragma once
// What the window tests run in: a private X server (Xvfb), a private D-Bus
// session bus, and fresh HOME and XDG folders, all started by the test and
// stopped (the folders removed) by the destructor. The constructor points
// this process's environment at them, so that GTK and any program the test
// starts use them.
//
// Screens::one is one 1280x800 monitor (Xvfb). Screens::two_side_by_side is
// two 1152x800 monitors, the main one on the left, as RandR outputs of an
// Xorg server with the dummy video driver: GDK takes its monitors from RandR
// outputs only, and Xvfb has one output per screen. Xorg reads a
// configuration file outside its own folders only when run as root.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillet::e2e {

enum class Screens { one, two_side_by_side };
inline constexpr int kSideBySideWidth = 1152, kSideBySideHeight = 800;

class Session {
 public:
  explicit Session(Screens screens = Screens::one);
  ~Session();
  bool ready() const { return !display_.empty() && !bus_.empty(); }
  const std::string& home() const { return home_; }
  const std::string& display() const { return display_; }
  // Starts openbox as the display's window manager and waits until it manages
  // the screen; false when it is not installed or did not start in time.
  bool start_window_manager();

 private:
  std::string home_;
  std::string display_;
  std::string bus_;
  pid_t x_server_ = -1;
  pid_t dbus_ = -1;
  pid_t window_manager_ = -1;
};

// A program started with the current environment plus `extra`, its standard
// error read line by line.
class Process {
 public:
  Process(const std::string& path, const std::map<std::string, std::string>& extra = {},
          const std::vector<std::string>& args = {});
  ~Process();  // kills (SIGKILL) and reaps a process still running
  pid_t pid() const { return pid_; }
  // Waits until a line of standard error contains `text`; returns that line.
  std::optional<std::string> wait_for_line(const std::string& text, std::chrono::milliseconds limit);
  std::vector<std::string> lines();
  // Waits for the exit; nullopt when it did not end in time.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int stderr_fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
  std::atomic<bool> stopping_ = false;
};

// Whether a top-level window titled `title` is mapped and viewable on the display.
bool window_viewable(const std::string& title);

// Under a window manager: the titles of the windows it manages that are mapped.
std::vector<std::string> managed_window_titles();
// The window manager's states (_NET_WM_STATE) of the managed window titled
// `title`, and kEveryDesktop when it stands on every desktop (_NET_WM_DESKTOP
// 0xFFFFFFFF, which is how openbox, without a sticky state, tells it).
inline constexpr char kEveryDesktop[] = "every desktop";
std::vector<std::string> window_states(const std::string& title);
// The same of the window with that X id.
std::vector<std::string> window_states(unsigned long window);
// Under a window manager: the titles of its mapped windows in stacking order,
// bottom to top.
std::vector<std::string> stacked_window_titles();
// Where the mapped managed window titled `title` lies on the screen: its
// client area (without the window manager's frame), in pixels.
struct WindowFrame {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<WindowFrame> window_frame(const std::string& title);
// The title of the window that holds the keyboard focus (empty when none does).
std::string focused_window_title();
// Asks the window manager to close the window with that X id, as its close
// button or Alt+F4 does, whichever window has the focus meanwhile.
bool ask_window_manager_to_close(unsigned long window);
// The mean luminance (0 black .. 1 white) of the top `rows` rows of pixels of
// the mapped managed window titled `title`, as the screen shows them; nullopt
// when there is no such window.
std::optional<double> top_rows_luminance(const std::string& title, int rows);

// Maps a window of another client over the whole screen (the window manager
// gives it the focus), keeps it there for `shown`, and takes it away again.
void cover_screen_for(std::chrono::milliseconds shown);

// Saves what the display shows as a PNG file; false when it could not.
bool save_screen(const std::string& path);

}  // namespace quillet::e2e
