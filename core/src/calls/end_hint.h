#pragma once
// The hint that a call has ended: a recording that follows a call
// application learns when that application has let go of the microphone for
// a minute. It fires once per period of use, and again only after the
// application has held the microphone again.
#include <chrono>
#include <optional>
#include <string>

namespace quillet::calls {

struct EndHint {
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr auto kQuietFor = std::chrono::seconds(60);

  // What the latest pass knows of the call application.
  enum class State { Silent = 0, Holding = 1, Unknown = 2 };

  std::optional<std::string> meeting_key;  // the client id of the recording that follows a call
  std::optional<Instant> quiet_since;      // first seen without the microphone after holding it
  bool call_seen = false;
  bool fired = false;

  // One pass: true exactly when the hint fires. A new key (or none) starts
  // over; `Unknown` forgets the quiet spell without firing.
  bool step(const std::optional<std::string>& key, State state, Instant now);
};

}  // namespace quillet::calls
