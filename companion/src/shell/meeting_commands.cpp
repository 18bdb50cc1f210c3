/*
 * Binds the meeting-open page commands to the dispatcher as synchronous handlers that forward to
 * the program's meeting_opens. Each handler captures the program by pointer and reads its state at
 * call time. Three of the four commands pass the calling window rather than arguments, and every
 * answer is either JSON null or an error text.
 */
#include "shell/meeting_commands.h"

namespace quillet::shell::meeting_commands {
namespace {

using arguments::Arguments;
using dispatcher::CallContext;
using dispatcher::Result;

// A failed Done passes its error text on as the command's error; success answers the page with
// JSON null.
Result answer_done(const meeting_open::Done& done) {
  if (!done) return tl::unexpected(done.error());
  return json::Value(nullptr);
}

}  // namespace

void register_all(Program& app) {
  Program* p = &app;
  auto& d = *app.dispatcher;
  d.set_sync("open_meeting_window", [p](const CallContext&, const Arguments& a) -> Result {
    return answer_done(p->meeting_opens->open_meeting_window(*p->state, a.text("title"), a.text("operationId"),
                                                             a.optional_count("clickMs")));
  });
  d.set_sync("meeting_preparation", [p](const CallContext& c, const Arguments&) -> Result {
    return p->meeting_opens->meeting_preparation(*p->state, c.window);
  });
  d.set_sync("accept_meeting_preparation", [p](const CallContext& c, const Arguments&) -> Result {
    return answer_done(p->meeting_opens->accept_meeting_preparation(*p->state, c.window));
  });
  // Whatever the timing recorder returns is dropped, so the page gets null in every case.
  d.set_sync("meeting_open_timing", [p](const CallContext& c, const Arguments& a) -> Result {
    (void)p->meeting_opens->meeting_open_timing(c.window, a.text("phase"));
    return json::Value(nullptr);
  });
}

}  // namespace quillet::shell::meeting_commands
