#include "support/keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

namespace quillet::e2e {

Keyboard::Keyboard() { display_ = XOpenDisplay(nullptr); }

Keyboard::~Keyboard() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

void Keyboard::press(const std::vector<std::string>& keys) {
  for (const std::string& key : keys)
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(key.c_str())), True, CurrentTime);
  XSync(display_, False);
}

void Keyboard::release(const std::vector<std::string>& keys) {
  std::vector<std::string> reversed(keys.rbegin(), keys.rend());
  for (const std::string& key : reversed)
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(key.c_str())), False, CurrentTime);
  XSync(display_, False);
}

void Keyboard::tap(const std::vector<std::string>& keys) {
  press(keys);
  release(keys);
}

bool Keyboard::grab(const std::string& key, unsigned modifiers) {
  static bool refused = false;
  refused = false;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent*) -> int {
    refused = true;
    return 0;
  });
  XGrabKey(display_, XKeysymToKeycode(display_, XStringToKeysym(key.c_str())), modifiers, DefaultRootWindow(display_),
           False, GrabModeAsync, GrabModeAsync);
  XSync(display_, False);
  XSetErrorHandler(previous);
  return !refused;
}

}  // namespace quillet::e2e
