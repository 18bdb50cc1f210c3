/*
 * Registers the pages' four calendar commands with the dispatcher. The two asynchronous ones await
 * the program's calendar and send back JSON, while the two synchronous ones call
 * `program_calendar()` and answer null. In every one, a failed calendar call becomes the command's
 * error.
 */
#include "awareness/calendar_commands.h"

#include "awareness/calendar.h"

namespace quillet::calendar {

using arguments::Arguments;
using dispatcher::CallContext;
using dispatcher::Result;

void register_commands(dispatcher::Dispatcher& d, std::function<App&()> app) {
  d.set_async("calendar_snapshot", [app](CallContext, Arguments args) -> runtime::Task<Result> {
    const bool request = args.optional_flag("request").value_or(false);
    // The one "request" flag fills both parameters, so asking the user for access also skips the
    // cache. A missing flag means false, which lets a snapshot younger than 45 s be reused.
    auto snapshot = co_await load_calendar(app(), request, request);
    if (!snapshot) co_return tl::unexpected(std::move(snapshot.error()));
    co_return snapshot_reply(*snapshot);
  });
  d.set_async("calendar_meeting", [app](CallContext, Arguments args) -> runtime::Task<Result> {
    auto note = co_await meeting_note(app(), args.text("key"));
    if (!note) co_return tl::unexpected(std::move(note.error()));
    auto value = note->to_value();
    // Turning the note into JSON can itself fail; that failure is sent back as an IPC error built
    // by `from_json`.
    if (!value) co_return tl::unexpected(error::IpcError::from_json(value.error()));
    co_return std::move(*value);
  });
  d.set_sync("set_calendar_hidden", [app](const CallContext&, const Arguments& args) -> Result {
    auto done = program_calendar().set_hidden(app(), args.text("id"), args.flag("hidden"));
    if (!done) return tl::unexpected(std::move(done.error()));
    return json::Value(nullptr);
  });
  d.set_sync("disconnect_calendars", [app](const CallContext&, const Arguments&) -> Result {
    auto done = program_calendar().disconnect(app());
    if (!done) return tl::unexpected(std::move(done.error()));
    return json::Value(nullptr);
  });
}

}  // namespace quillet::calendar
