#pragma once
// The long-lived connection to the server's change notices ("/api/events").
// Every notice only wakes: the sync loop pulls the changes itself, and the
// waiters for a meeting's summary look again. The loop reconnects after a
// clean end (1 s), an unauthorized answer (60 s) or a failure (backoff).
#include "api/client.h"
#include "events/parser.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quillet::events {

// What the stream needs of the program.
class StreamHost {
 public:
  virtual ~StreamHost() = default;
  virtual bool signed_in() = 0;
  // Gives the sync loop a pass.
  virtual void wake_sync() = 0;
  // Wakes the summary waiters of one note, or all.
  virtual void note_changed(std::optional<std::string> note_id) = 0;
};

struct StreamTimings {
  std::chrono::milliseconds signed_out_poll{2000};
  std::chrono::milliseconds read_tick{2000};
  std::chrono::milliseconds idle_limit{60'000};  // no byte at all for this long ends the connection
  std::chrono::milliseconds after_clean_end{1000};
  std::chrono::milliseconds after_unauthorized{60'000};
  std::chrono::milliseconds request_timeout{86'400'000};
  std::size_t line_limit = Parser::kDefaultLimit;
};

// Runs until cancelled (the relay drops it when the workspace changes).
// `client` is the copy bound to the workspace of the moment it started.
api::Task<void> stream(api::ApiClient client, StreamHost& host, StreamTimings timings = {});

}  // namespace quillet::events
