// A plain X window of a process of its own, for the window tests that need
// another program's window: `quillet_test_foreign_window X Y WIDTH HEIGHT
// TITLE [OPACITY]` maps a window at that place (OPACITY from 0 to 1 sets
// _NET_WM_WINDOW_OPACITY), names its process in _NET_WM_PID, writes
// "mapped <window id>" to standard error once it is mapped, and stays until
// it is killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT TITLE [OPACITY]\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const unsigned width = std::strtoul(argv[3], nullptr, 10), height = std::strtoul(argv[4], nullptr, 10);
  const int screen = DefaultScreen(display);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 0,
                                            WhitePixel(display, screen));
  XStoreName(display, window, argv[5]);
  // The window manager keeps the place and size asked for.
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = static_cast<int>(width);
  hints.height = static_cast<int>(height);
  XSetWMNormalHints(display, window, &hints);
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  if (argc > 6) {
    const unsigned long opacity = static_cast<unsigned long>(std::strtod(argv[6], nullptr) * 0xffffffffUL);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&opacity), 1);
  }
  XSelectInput(display, window, StructureNotifyMask);
  XMapRaised(display, window);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify) {
      std::fprintf(stderr, "mapped %lu\n", window);
      std::fflush(stderr);
    }
  }
}
