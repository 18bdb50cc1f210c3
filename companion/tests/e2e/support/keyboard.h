#pragma once
// Key presses sent through the XTEST extension on the test's display, as if
// typed on a keyboard, from a connection of the test's own.

#include <string>
#include <vector>

struct _XDisplay;

namespace quillet::e2e {

// X modifier bits, as XGrabKey takes them.
inline constexpr unsigned kShiftMask = 1u << 0, kControlMask = 1u << 2, kAltMask = 1u << 3;

class Keyboard {
 public:
  Keyboard();
  ~Keyboard();
  bool ready() const { return display_ != nullptr; }
  // Holds the keys (by keysym name: "Alt_L", "Shift_L", "space") down in order.
  void press(const std::vector<std::string>& keys);
  // Lets them go in reverse order.
  void release(const std::vector<std::string>& keys);
  // Presses and releases in one go.
  void tap(const std::vector<std::string>& keys);
  // Grabs a combination for this connection, as another program would.
  bool grab(const std::string& key, unsigned modifiers);

 private:
  _XDisplay* display_ = nullptr;
};

}  // namespace quillet::e2e
