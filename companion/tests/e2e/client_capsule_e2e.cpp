// The recording capsule in the real program, recording through the real
// recorder (cloud mode, a private PulseAudio microphone) against the stand-in
// server, under openbox: where it appears and how it floats, hiding while the
// meeting's note is in sight and coming back when another program covers
// that note, a drag saved once and honoured at the next recording, the
// farewell after a recording ends, and a dismissal that holds.
#include "program/support/daemons.h"
#include "speech/support/speech_fixture.h"
#include "support/client.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

// Last: Xlib's macros (None, Status, ...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace quillet;
using namespace quillet::e2e;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr char kCapsuleTitle[] = "Quillet Companion";
const fs::path kShots = "screenshots/capsule";  // in the test's working folder, as the other tests keep theirs

// What the window manager shows of a window.
struct Seen {
  int x = 0, y = 0, width = 0, height = 0;
  std::set<std::string> states;  // _NET_WM_STATE atoms
  bool on_every_desktop = false;  // _NET_WM_DESKTOP 0xFFFFFFFF
};

std::vector<unsigned long> property(Display* x, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(x, w, XInternAtom(x, name, False), 0, 1024, False, type, &actual, &format, &count, &after,
                         &data) == Success && data != nullptr && format == 32) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::string title_of(Display* x, Window w) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(x, "UTF8_STRING", False), &actual, &format, &count, &after, &data) == Success &&
      data != nullptr)
    title.assign(reinterpret_cast<char*>(data), count);
  if (data != nullptr) XFree(data);
  return title;
}

// The managed, mapped window of that title; none while it is hidden or gone.
std::optional<Seen> look(const std::string& title) {
  // Windows listed a moment ago may be gone by the time they are asked.
  static const auto quiet = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  (void)quiet;
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) return std::nullopt;
  std::optional<Seen> seen;
  for (unsigned long w : property(x, DefaultRootWindow(x), "_NET_CLIENT_LIST", XA_WINDOW)) {
    XWindowAttributes attributes{};
    if (title_of(x, w) != title || !XGetWindowAttributes(x, w, &attributes) || attributes.map_state != IsViewable)
      continue;
    Seen s;
    Window child = None;
    XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &s.x, &s.y, &child);
    s.width = attributes.width;
    s.height = attributes.height;
    for (unsigned long atom : property(x, w, "_NET_WM_STATE", XA_ATOM)) {
      char* name = XGetAtomName(x, atom);
      if (name != nullptr) s.states.insert(name);
      XFree(name);
    }
    auto desktop = property(x, w, "_NET_WM_DESKTOP", XA_CARDINAL);
    s.on_every_desktop = !desktop.empty() && (desktop[0] & 0xffffffffUL) == 0xffffffffUL;
    seen = s;
  }
  XCloseDisplay(x);
  return seen;
}

std::optional<Seen> capsule() { return look(kCapsuleTitle); }

std::string where(const std::optional<Seen>& seen) {
  if (!seen) return "not on screen";
  return "at " + std::to_string(seen->x) + "," + std::to_string(seen->y) + " sized " + std::to_string(seen->width) +
         "x" + std::to_string(seen->height);
}

// A window of another program at the bottom of the stack, filling the
// screen in one colour: the desktop that the capsule floats over.
class Desktop {
 public:
  explicit Desktop(unsigned long rgb) : x_(XOpenDisplay(nullptr)) {
    if (x_ == nullptr) return;
    const int screen = DefaultScreen(x_);
    window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, DisplayWidth(x_, screen),
                                  DisplayHeight(x_, screen), 0, 0, rgb);
    XMapWindow(x_, window_);
    XLowerWindow(x_, window_);
    XSync(x_, False);
  }
  ~Desktop() {
    if (x_ == nullptr) return;
    XDestroyWindow(x_, window_);
    XCloseDisplay(x_);
  }

 private:
  Display* x_;
  Window window_ = None;
};

int xdotool(const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()); }

// Counts the replacements of one file in a folder (renames into place).
class Replacements {
 public:
  Replacements(const fs::path& dir, std::string name) : fd_(inotify_init1(IN_NONBLOCK)), name_(std::move(name)) {
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~Replacements() {
    if (fd_ >= 0) ::close(fd_);
  }
  int count() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if (event->len > 0 && name_ == event->name) ++count_;
        p += sizeof(inotify_event) + event->len;
      }
    }
    return count_;
  }

 private:
  int fd_;
  std::string name_;
  int count_ = 0;
};

json invoke(WebDriver& driver, const std::string& command, const json& args = json::object()) {
  return driver.run_async("window.__QUILLET__.invoke(" + json(command).dump() + ", " + args.dump() +
                          ").then((v) => done(v === undefined ? null : v), (e) => done({failed: e}));");
}

// A private microphone, the real recorder and the program under openbox.
struct Rig {
  explicit Rig(std::map<std::string, std::string> extra = {}) : run(environment(pulse, std::move(extra))) {}

  static std::map<std::string, std::string> environment(const recorder::testing::PulseDaemon& pulse,
                                                        std::map<std::string, std::string> extra) {
    for (const auto& [key, value] : pulse.env())
      if (key.starts_with("PULSE_")) extra[key] = value;
    extra["QUILLET_RECORDER"] = QUILLET_RECORDER_BINARY;
    extra["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/quillet-test/bus";
    extra["QUILLET_LOG"] = "debug";
    return extra;
  }

  // Signs in through the popover and records from it; then the popover goes.
  bool start_recording() {
    if (!run.show_popover() || !switch_to_page(run.driver, "popover.html")) return false;
    if (!page_until(run.driver, "document.querySelector('.recordbar .btn.rec')", 40s)) return false;
    if (!click(run.driver, ".recordbar .btn.rec")) return false;
    if (!page_until(run.driver, "document.querySelector('.recordbar[data-phase=recording]')", 40s)) return false;
    invoke(run.driver, "popover_hide");
    return true;
  }

  fs::path data() const { return fs::path(run.session.home()) / "data/app.quillet.companion"; }

  recorder::testing::PulseDaemon pulse;
  ProgramRun run;
};

bool on_capsule(WebDriver& driver) { return switch_to_page(driver, "pill.html"); }

// Saves the screen once the capsule's page has painted what it shows now.
bool shoot(WebDriver& driver, const std::string& name) {
  driver.run_async("requestAnimationFrame(() => requestAnimationFrame(() => done(null)));");
  return save_screen(kShots / name);
}

}  // namespace

TEST(ClientCapsule, FloatsHidesForTheNoteComesBackWhenCoveredKeepsItsPlaceAndFadesAfterTheEnd) {
  Rig rig;
  auto& driver = rig.run.driver;
  ASSERT_TRUE(rig.pulse.ready());
  ASSERT_TRUE(rig.run.session.ready());
  ASSERT_TRUE(rig.run.session.start_window_manager()) << "openbox did not start";
  ASSERT_TRUE(rig.run.start()) << driver.last_error();
  ASSERT_TRUE(rig.run.show_popover());
  ASSERT_TRUE(sign_in(driver, rig.run.server, "ada@example.com"));
  Desktop desktop(0xd8dce3);
  fs::create_directories(kShots);

  // Started from the popover: once the popover goes, the capsule floats 14
  // points in from the work area's top right corner, on every workspace.
  ASSERT_TRUE(rig.start_recording());
  ASSERT_TRUE(WebDriver::eventually([] { return capsule().has_value(); }, 10s)) << "no capsule";
  ASSERT_TRUE(on_capsule(driver));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.pill[data-phase=recording]')", 10s)) << page_text(driver);
  // Its width follows the content; the right edge stays.
  ASSERT_TRUE(WebDriver::eventually([] { return capsule() && capsule()->x + capsule()->width == 1280 - 14; }, 10s))
      << where(capsule());
  auto seen = *capsule();
  EXPECT_EQ(seen.y, 14);
  EXPECT_EQ(seen.height, 60);
  EXPECT_TRUE(seen.states.count("_NET_WM_STATE_ABOVE")) << "not kept above";
  // Openbox keeps a sticky window on every desktop and names no sticky state.
  EXPECT_TRUE(seen.states.count("_NET_WM_STATE_STICKY") || seen.on_every_desktop) << "not on every workspace";
  EXPECT_TRUE(seen.states.count("_NET_WM_STATE_SKIP_TASKBAR"));

  // Levels reach it while it shows.
  const fs::path speech = fs::path(rig.run.session.home()) / "speech.wav";
  meeting_audio::testing::speak_to_wav("Good morning everyone. We will meet on Tuesday to discuss the budget.", speech);
  std::thread talk([&] { rig.pulse.play(speech.string()); });
  EXPECT_TRUE(page_until(driver, "document.querySelectorAll('.pill .meter .lit').length > 0", 15s))
      << "no levels reached the capsule";
  EXPECT_TRUE(shoot(driver, "recording-light.png"));
  talk.join();
  ASSERT_TRUE(click(driver, ".pill button[aria-label='Pause']"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.pill[data-paused]')", 10s));
  EXPECT_TRUE(shoot(driver, "paused-light.png"));
  ASSERT_TRUE(click(driver, ".pill button[aria-label='Resume']"));
  ASSERT_TRUE(page_until(driver, "!document.querySelector('.pill[data-paused]')", 10s));

  // Its note opened from the capsule: the capsule hides while the note shows.
  ASSERT_TRUE(click(driver, ".pill button[aria-label='Open Note']"));
  const std::string note = switch_to_window(driver, "note.html", "document.querySelector('.note-page')");
  ASSERT_FALSE(note.empty());
  EXPECT_TRUE(WebDriver::eventually([] { return !capsule(); }, 5s)) << "the capsule stayed over its note";
  // Another program's window over the note brings the capsule back within
  // about a second, and it goes again when the note is uncovered.
  std::atomic<bool> back_while_covered = false;
  std::thread cover([] { cover_screen_for(3s); });
  back_while_covered = WebDriver::eventually([] { return capsule().has_value(); }, 2500ms);
  cover.join();
  EXPECT_TRUE(back_while_covered) << "a covered note kept the capsule hidden";
  EXPECT_TRUE(WebDriver::eventually([] { return !capsule(); }, 5s)) << "the capsule stayed over its uncovered note";
  driver.switch_to(note);
  driver.run_async("window.close(); done(null);");
  ASSERT_TRUE(WebDriver::eventually([] { return capsule().has_value(); }, 5s)) << "no capsule after the note closed";

  // A drag moves it and is saved once, when the pointer rests.
  const Seen before = *capsule();
  Replacements saves(rig.data(), "pill-position.json");
  const int grab_x = before.x + 30, grab_y = before.y + 30;
  std::string drag = "mousemove " + std::to_string(grab_x) + " " + std::to_string(grab_y) + " mousedown 1";
  for (int step = 1; step <= 10; ++step)
    drag += " mousemove " + std::to_string(grab_x - 40 * step) + " " + std::to_string(grab_y + 25 * step);
  drag += " mouseup 1";
  ASSERT_EQ(xdotool(drag), 0);
  ASSERT_TRUE(WebDriver::eventually([&] { return capsule() && capsule()->x == before.x - 400; }, 5s))
      << "the capsule did not follow the pointer";
  EXPECT_TRUE(WebDriver::eventually([&] { return saves.count() > 0; }, 5s)) << "the place was not saved";
  EXPECT_FALSE(WebDriver::eventually([&] { return saves.count() > 1; }, 1s)) << "one drag, more than one save";
  const Seen dragged = *capsule();
  EXPECT_EQ(dragged.y, before.y + 250);
  auto saved = json::parse(std::ifstream(rig.data() / "pill-position.json"));
  EXPECT_EQ(saved, (json{{"right", dragged.x + dragged.width}, {"y", dragged.y}}));

  // Stopped from the capsule: it says so, fades after 4.5 s and goes at 5.5 s.
  ASSERT_TRUE(on_capsule(driver));
  ASSERT_TRUE(click(driver, ".pill button[aria-label='Stop Recording']"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.pill.finished')", 60s)) << page_text(driver);
  const auto finished_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(shoot(driver, "finished-light.png"));
  // Without a compositing manager no fade shows on screen: the program says
  // when it starts one.
  const auto said = [&](const std::string& text) {
    const auto lines = driver.log();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  };
  ASSERT_TRUE(WebDriver::eventually([&] { return said("recording capsule: fading out"); }, 10s)) << "no fade";
  const auto fading_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(capsule().has_value()) << "gone before its fade";
  ASSERT_TRUE(WebDriver::eventually([] { return !capsule(); }, 5s)) << "the capsule stayed";
  const auto gone_at = std::chrono::steady_clock::now();
  EXPECT_GE(fading_at - finished_at, 3500ms) << "faded too early";
  EXPECT_GE(gone_at - fading_at, 500ms) << "went before it faded";
  EXPECT_TRUE(WebDriver::eventually([&] {
    for (const auto& handle : driver.window_handles()) {
      driver.switch_to(handle);
      if (driver.url().starts_with("quillet://app/pill.html")) return false;
    }
    return true;
  }, 5s)) << "the capsule's window was hidden, not destroyed";

  // The next recording finds the capsule where it was dragged; dismissed, it
  // stays hidden for that recording, whatever else shows and hides.
  ASSERT_TRUE(rig.start_recording());
  ASSERT_TRUE(WebDriver::eventually([] { return capsule().has_value(); }, 10s));
  EXPECT_TRUE(WebDriver::eventually([&] {
    auto now = capsule();
    return now && now->x + now->width == dragged.x + dragged.width && now->y == dragged.y;
  }, 5s)) << "the capsule was not where it was dragged";
  ASSERT_TRUE(on_capsule(driver));
  ASSERT_TRUE(click(driver, ".pill button[aria-label='Hide']"));
  EXPECT_TRUE(WebDriver::eventually([] { return !capsule(); }, 5s));
  ASSERT_TRUE(rig.run.show_popover());
  ASSERT_TRUE(switch_to_page(driver, "popover.html"));
  invoke(driver, "popover_hide");
  EXPECT_FALSE(WebDriver::eventually([] { return capsule().has_value(); }, 2500ms)) << "a dismissed capsule came back";
  const json stopped = invoke(driver, "stop_recording");
  ASSERT_FALSE(stopped.is_object() && stopped.contains("failed")) << stopped.dump();
  EXPECT_FALSE(WebDriver::eventually([] { return capsule().has_value(); }, 3s)) << "a dismissed recording's end showed";
}

// Under a dark theme, with a place saved on a monitor that is no longer
// there: the capsule comes to the nearest place of the monitor that is.
TEST(ClientCapsule, APlaceOnAMonitorThatIsGoneIsClampedIntoTheNearestOneOnADarkDesktop) {
  Rig rig(std::map<std::string, std::string>{{"GTK_THEME", "Adwaita:dark"}});
  auto& driver = rig.run.driver;
  ASSERT_TRUE(rig.pulse.ready());
  ASSERT_TRUE(rig.run.session.ready());
  ASSERT_TRUE(rig.run.session.start_window_manager()) << "openbox did not start";
  fs::create_directories(rig.data());
  std::ofstream(rig.data() / "pill-position.json") << R"({"right":3000,"y":300})";
  ASSERT_TRUE(rig.run.start()) << driver.last_error();
  ASSERT_TRUE(rig.run.show_popover());
  ASSERT_TRUE(sign_in(driver, rig.run.server, "ada@example.com"));
  Desktop desktop(0x2b2f36);
  fs::create_directories(kShots);

  ASSERT_TRUE(rig.start_recording());
  ASSERT_TRUE(WebDriver::eventually([] { return capsule().has_value(); }, 10s)) << "no capsule";
  ASSERT_TRUE(on_capsule(driver));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.pill[data-phase=recording]')", 10s));
  EXPECT_TRUE(WebDriver::eventually([] { return capsule() && capsule()->x + capsule()->width == 1280; }, 5s))
      << "not flush with the screen's right edge";
  EXPECT_EQ(capsule().value_or(Seen{}).y, 300);
  // A drag step before any drag began moves nothing.
  EXPECT_EQ(invoke(driver, "pill_drag_to", {{"dx", -500}, {"dy", 100}}), json(nullptr));
  EXPECT_FALSE(WebDriver::eventually([] { return capsule() && capsule()->y != 300; }, 500ms)) << "moved without a drag";
  ASSERT_TRUE(page_until(driver, "document.querySelector('.pill .time').textContent !== '0:00'", 10s));
  EXPECT_TRUE(shoot(driver, "recording-dark.png"));
  ASSERT_TRUE(click(driver, ".pill button[aria-label='Pause']"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.pill[data-paused]')", 10s));
  EXPECT_TRUE(shoot(driver, "paused-dark.png"));
  ASSERT_TRUE(click(driver, ".pill button[aria-label='Stop Recording']"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.pill.finished')", 60s)) << page_text(driver);
  EXPECT_TRUE(shoot(driver, "finished-dark.png"));
}
