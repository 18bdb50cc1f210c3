#include "app/quit.h"

#include "runtime/coroutine_warnings.h"
#include "app/state.h"
#include "base/log.h"
#include "recording/stop.h"
#include "updates/install.h"

#include <atomic>
#include <chrono>

namespace quillet::quit {
namespace {

constexpr const char* kQuitLog = "quillet_companion_lib::tray";
// The note of the meeting that just ended is marked "transcribing" by a task
// of its own; the quit gives it this long before the process ends.
constexpr auto kNoteMarkWait = std::chrono::seconds(15);

std::atomic<bool> quitting{false};
std::atomic<bool> exiting_flag{false};
std::atomic<bool> terminate_pending_flag{false};

}  // namespace

bool begin() {
  if (quitting.exchange(true)) return false;
  set_exiting();
  return true;
}

bool exiting() { return exiting_flag.load(); }
void set_exiting() { exiting_flag.store(true); }
void set_terminate_pending() { terminate_pending_flag.store(true); }
bool terminate_pending() { return terminate_pending_flag.load(); }

runtime::Task<void> finish_work(App& app) {
  auto saved = co_await recorder::finish_for_update(app);
  if (!saved) QLOG_WARN(kQuitLog, "quit: {}", saved.error().display());
  co_await updates::install_on_quit(app);
  if (!co_await recorder::note_marks_done(app, kNoteMarkWait)) {
    QLOG_WARN(kQuitLog, "quit: the meeting's note was not marked transcribing in time");
  }
}

}  // namespace quillet::quit
