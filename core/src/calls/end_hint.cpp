/*
 * Advances the end-of-call hint by one observation: the key decides whether everything starts
 * over, the state decides whether a quiet spell runs, and the clock decides when the hint fires.
 */
#include "calls/end_hint.h"

namespace quillet::calls {

bool EndHint::step(const std::optional<std::string>& key, State state, Instant now) {
  if (key != meeting_key) {
    meeting_key = key;
    quiet_since.reset();
    call_seen = false;
    fired = false;
    if (!key) return false;
  }
  if (!key) return false;
  switch (state) {
    case State::Unknown:
      quiet_since.reset();
      return false;
    case State::Holding:
      call_seen = true;
      fired = false;
      quiet_since.reset();
      return false;
    case State::Silent:
      break;
  }
  if (!call_seen || fired) return false;
  if (!quiet_since) quiet_since = now;
  // A spell that began at t=10 s first fires at t=70 s, and a clock reading earlier than the
  // spell's start never fires.
  if (now < *quiet_since || now - *quiet_since < kQuietFor) return false;
  fired = true;
  return true;
}

}  // namespace quillet::calls
