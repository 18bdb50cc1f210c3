#include "support/session.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace quillet::e2e {
namespace {

// Reads one line from `fd` within `limit`.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// Starts a daemon in a process group of its own, its output to /dev/null, so
// that stopping the group also stops what it started (the bus activates
// services) and nothing it leaves behind holds the test's output open.
pid_t spawn(const std::vector<std::string>& argv, int out_fd, int out_as) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, out_as);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ::kill(-pid, SIGKILL);  // what it started
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

// Sessions that a test suite keeps for the whole process are never destroyed;
// their X server and bus (with what the bus started) are stopped at exit, so
// that nothing of a finished test lives on.
std::mutex live_mutex;
std::vector<pid_t> live_groups;

void stop_live_groups() {
  std::lock_guard lock(live_mutex);
  for (pid_t group : live_groups) ::kill(-group, SIGKILL);
  live_groups.clear();
}

void track(pid_t group) {
  if (group <= 0) return;
  static const bool registered = (std::atexit(stop_live_groups), true);
  (void)registered;
  std::lock_guard lock(live_mutex);
  live_groups.push_back(group);
}

void untrack(pid_t group) {
  std::lock_guard lock(live_mutex);
  std::erase(live_groups, group);
}

// Two monitors side by side (kSideBySideWidth x kSideBySideHeight each): the
// dummy driver's first two outputs, both enabled at one mode, the second right
// of the first. No input devices are looked for; tests move the pointer
// through XTEST.
constexpr char kSideBySideConfig[] = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
  Option "Monitor-DUMMY0" "left"
  Option "Monitor-DUMMY1" "right"
EndSection
Section "Monitor"
  Identifier "left"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1152x800" 60.0 1152 1160 1170 1180 800 810 820 830
  Option "PreferredMode" "1152x800"
  Option "Primary" "true"
EndSection
Section "Monitor"
  Identifier "right"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1152x800" 60.0 1152 1160 1170 1180 800 810 820 830
  Option "PreferredMode" "1152x800"
  Option "Enable" "true"
  Option "RightOf" "DUMMY0"
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "left"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2304 800
  EndSubSection
EndSection
)";

// The X server's command line for `screens`, writing what it needs into `home`.
std::vector<std::string> x_server_command(Screens screens, const std::string& home) {
  if (screens == Screens::one)
    return {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
  const std::string config = home + "/xorg.conf";
  std::ofstream(config) << kSideBySideConfig;
  // An empty folder of configuration snippets: only this file counts.
  std::filesystem::create_directory(home + "/xorg.conf.d");
  return {"Xorg", "-displayfd", "3", "-config", config, "-configdir", home + "/xorg.conf.d",
          "-logfile", home + "/xorg.log", "-nolisten", "tcp"};
}

}  // namespace

Session::Session(Screens screens) {
  char name[] = "/tmp/quillet-e2e-XXXXXX";
  home_ = ::mkdtemp(name);
  for (const char* sub : {"data", "cache", "config", "run"}) std::filesystem::create_directory(home_ + "/" + sub);
  std::filesystem::permissions(home_ + "/run", std::filesystem::perms::owner_all);
  setenv("HOME", home_.c_str(), 1);
  setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home_ + "/run").c_str(), 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GTK_A11Y", "none", 1);
  setenv("GDK_BACKEND", "x11", 1);
  // The bus passes its environment on to the services it starts. Without a
  // display there, the keyring's password prompt never shows: a session
  // started after another would otherwise hand the earlier session's display
  // to the prompt, which the new X server, taking the freed number, shows and
  // which then holds every sign-in.
  unsetenv("DISPLAY");

  int x_pipe[2];
  if (::pipe2(x_pipe, O_CLOEXEC) == 0) {
    x_server_ = spawn(x_server_command(screens, home_), x_pipe[1], 3);
    ::close(x_pipe[1]);
    std::string number = read_line(x_pipe[0], std::chrono::seconds(20));
    ::close(x_pipe[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  int bus_pipe[2];
  if (::pipe2(bus_pipe, O_CLOEXEC) == 0) {
    dbus_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, bus_pipe[1], 3);
    ::close(bus_pipe[1]);
    bus_ = read_line(bus_pipe[0], std::chrono::seconds(20));
    ::close(bus_pipe[0]);
  }
  track(x_server_);
  track(dbus_);
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
}

bool Session::start_window_manager() {
  window_manager_ = spawn({"openbox", "--sm-disable"}, -1, -1);
  if (window_manager_ <= 0) return false;
  track(window_manager_);
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) return false;
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  bool managed = false;
  for (int i = 0; i < 200 && !managed; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    managed = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                 &after, &data) == Success && count == 1;
    if (data != nullptr) XFree(data);
    if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XCloseDisplay(x);
  return managed;
}

Session::~Session() {
  untrack(window_manager_);
  stop(window_manager_);
  untrack(dbus_);
  untrack(x_server_);
  stop(dbus_);
  stop(x_server_);
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

Process::Process(const std::string& path, const std::map<std::string, std::string>& extra,
                 const std::vector<std::string>& args) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!extra.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes with standard error: whatever the program starts must
  // never hold the test runner's output open after the test.
  posix_spawn_file_actions_adddup2(&actions, err[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // A group of its own, so that the destructor also ends what it started
  // (the web processes, or the program that a WebDriver launched).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  stderr_fd_ = err[0];
  reader_ = std::thread([this] {
    std::string line;
    char buffer[4096];
    for (;;) {
      // Polls so that the destructor's stop is seen even when a process that
      // escaped the group still holds the pipe open.
      pollfd p{stderr_fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, 100);
      if (ready == 0) {
        if (stopping_) break;
        continue;
      }
      if (ready < 0) continue;
      ssize_t n = ::read(stderr_fd_, buffer, sizeof(buffer));
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          line += buffer[i];
          continue;
        }
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        line.clear();
      }
    }
  });
}

Process::~Process() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);  // the program and what it started
    if (!status_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

std::optional<std::string> Process::wait_for_line(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex_);
      for (const auto& line : lines_)
        if (line.find(text) != std::string::npos) return line;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::vector<std::string> Process::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

bool window_viewable(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  // A window may go between listing and asking: its BadWindow is no failure here.
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  bool found = false;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes attributes;
      if (XFetchName(display, children[i], &name) && name != nullptr) {
        found = title == name && XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable;
        XFree(name);
      }
    }
    if (children) XFree(children);
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return found;
}

namespace {

std::vector<Window> window_list(Display* x, Window of, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> out;
  if (XGetWindowProperty(x, of, XInternAtom(x, property, False), 0, 1024, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success && data != nullptr && format == 32) {
    auto* windows = reinterpret_cast<Window*>(data);
    out.assign(windows, windows + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::string title_of(Display* x, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(x, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data != nullptr)
    title.assign(reinterpret_cast<char*>(data), count);
  if (data != nullptr) XFree(data);
  return title;
}

// Runs `read` on a display connection of its own, where a window that went
// meanwhile is no error.
template <typename Read>
auto with_display(Read read) -> decltype(read(nullptr)) {
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) return {};
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  auto result = read(x);
  XSync(x, False);
  XSetErrorHandler(previous);
  XCloseDisplay(x);
  return result;
}

// The titles of the mapped windows of the window manager's list `property`, in its order.
std::vector<std::string> mapped_titles(const char* property) {
  return with_display([property](Display* x) {
    std::vector<std::string> titles;
    for (Window w : window_list(x, DefaultRootWindow(x), property)) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(x, w, &attributes) && attributes.map_state == IsViewable)
        titles.push_back(title_of(x, w));
    }
    return titles;
  });
}

}  // namespace

std::vector<std::string> managed_window_titles() { return mapped_titles("_NET_CLIENT_LIST"); }

std::vector<std::string> stacked_window_titles() { return mapped_titles("_NET_CLIENT_LIST_STACKING"); }

std::optional<WindowFrame> window_frame(const std::string& title) {
  return with_display([&](Display* x) -> std::optional<WindowFrame> {
    for (Window w : window_list(x, DefaultRootWindow(x), "_NET_CLIENT_LIST")) {
      XWindowAttributes attributes;
      if (title_of(x, w) != title || !XGetWindowAttributes(x, w, &attributes) || attributes.map_state != IsViewable)
        continue;
      int root_x = 0, root_y = 0;
      Window child = 0;
      if (!XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &root_x, &root_y, &child)) return std::nullopt;
      return WindowFrame{root_x, root_y, attributes.width, attributes.height};
    }
    return std::nullopt;
  });
}

namespace {

// 32-bit items of a window's property.
std::vector<unsigned long> items_of(Display* x, Window window, const char* property, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(x, window, XInternAtom(x, property, False), 0, 64, False, type, &actual, &format, &count,
                         &after, &data) == Success && data != nullptr && format == 32) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

}  // namespace

namespace {

std::vector<std::string> states_of(Display* x, Window window) {
  std::vector<std::string> states;
  for (unsigned long atom : items_of(x, window, "_NET_WM_STATE", XA_ATOM)) {
    char* name = XGetAtomName(x, atom);
    if (name != nullptr) states.emplace_back(name);
    if (name != nullptr) XFree(name);
  }
  auto desktop = items_of(x, window, "_NET_WM_DESKTOP", XA_CARDINAL);
  if (!desktop.empty() && (desktop.front() & 0xffffffffUL) == 0xffffffffUL) states.emplace_back(kEveryDesktop);
  return states;
}

}  // namespace

std::vector<std::string> window_states(const std::string& title) {
  return with_display([&](Display* x) {
    std::vector<std::string> states;
    for (Window w : window_list(x, DefaultRootWindow(x), "_NET_CLIENT_LIST"))
      if (title_of(x, w) == title) states = states_of(x, w);
    return states;
  });
}

std::vector<std::string> window_states(unsigned long window) {
  return with_display([&](Display* x) { return states_of(x, window); });
}

std::string focused_window_title() {
  return with_display([](Display* x) {
    Window at = 0;
    int revert = 0;
    XGetInputFocus(x, &at, &revert);
    for (int depth = 0; depth < 64 && at != 0 && at != PointerRoot && at != DefaultRootWindow(x); ++depth) {
      if (std::string title = title_of(x, at); !title.empty()) return title;
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(x, at, &root, &parent, &children, &count)) break;
      if (children != nullptr) XFree(children);
      at = parent;
    }
    return std::string();
  });
}

bool ask_window_manager_to_close(unsigned long window) {
  return with_display([window](Display* x) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // from a pager: the user's own request
    return XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
  });
}

std::optional<double> top_rows_luminance(const std::string& title, int rows) {
  return with_display([&](Display* x) -> std::optional<double> {
    for (Window w : window_list(x, DefaultRootWindow(x), "_NET_CLIENT_LIST")) {
      XWindowAttributes attributes;
      if (title_of(x, w) != title || !XGetWindowAttributes(x, w, &attributes) || attributes.map_state != IsViewable)
        continue;
      const int height = std::min(rows, attributes.height);
      XImage* image = XGetImage(x, w, 0, 0, attributes.width, height, AllPlanes, ZPixmap);
      if (image == nullptr) return std::nullopt;
      double sum = 0;
      for (int row = 0; row < height; ++row)
        for (int column = 0; column < attributes.width; ++column) {
          const unsigned long pixel = XGetPixel(image, column, row);
          sum += (0.2126 * ((pixel >> 16) & 0xff) + 0.7152 * ((pixel >> 8) & 0xff) + 0.0722 * (pixel & 0xff)) / 255.0;
        }
      XDestroyImage(image);
      return height > 0 ? std::optional(sum / (double(height) * attributes.width)) : std::nullopt;
    }
    return std::nullopt;
  });
}

void cover_screen_for(std::chrono::milliseconds shown) {
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) return;
  const int screen = DefaultScreen(x);
  const Window cover = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, DisplayWidth(x, screen),
                                           DisplayHeight(x, screen), 0, 0, BlackPixel(x, screen));
  XMapRaised(x, cover);
  XSync(x, False);
  std::this_thread::sleep_for(shown);
  XDestroyWindow(x, cover);
  XSync(x, False);
  XCloseDisplay(x);
}

bool save_screen(const std::string& path) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const int screen = DefaultScreen(display);
  cairo_surface_t* surface =
      cairo_xlib_surface_create(display, RootWindow(display, screen), DefaultVisual(display, screen),
                                DisplayWidth(display, screen), DisplayHeight(display, screen));
  const bool saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  XCloseDisplay(display);
  return saved;
}

}  // namespace quillet::e2e
