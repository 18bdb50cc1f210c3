#pragma once
// The note-change relay: runs the server event stream for the current
// workspace, and when the workspace moves (every change of session or
// workspace) drops it, tells the pages to reload, wakes the sync loop and the
// summary waiters, and starts a fresh stream with the new workspace header.
#include "app/app.h"
#include "events/stream.h"

#include <asio/awaitable.hpp>

namespace quillet::live {

// The stream's view of the program.
class ProgramStreamHost final : public events::StreamHost {
 public:
  explicit ProgramStreamHost(App& app) : app_(app) {}
  bool signed_in() override;
  void wake_sync() override;
  void note_changed(std::optional<std::string> note_id) override;

 private:
  App& app_;
};

// Never ends (the stream never ends on its own).
asio::awaitable<void> relay(App& app, events::StreamTimings timings = {});

}  // namespace quillet::live
