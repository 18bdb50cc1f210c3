#include "shell/window_commands.h"

#include "shell/main_thread.h"
#include "shell/native.h"
#include "shell/window_ops.h"
#include "app/workspace.h"
#include "windows/loads.h"

namespace quillet::shell::window_commands {
namespace {

using arguments::Arguments;
using dispatcher::CallContext;
using dispatcher::Result;

Result answer(const windows::Done& done) {
  if (!done) return tl::unexpected(done.error());
  return json::Value(nullptr);
}

template <typename T>
Result answer(const tl::expected<T, error::IpcError>& done) {
  if (!done) return tl::unexpected(done.error());
  return json::Value(*done);
}

}  // namespace

void register_all(dispatcher::Dispatcher& d, Program& app) {
  Program* p = &app;
  auto resolved = [p](const Arguments& args) { return workspace::resolve(*p->app, args.optional_text("workspace")); };

  d.set_sync("open_note_window", [p, resolved](const CallContext&, const Arguments& a) -> Result {
    return answer(windows::open_note_with(*p, a.text("id"), a.optional_flag("edit").value_or(false),
                                          a.optional_json("note"), a.optional_number("at"), resolved(a)));
  });
  d.set_sync("open_compose_window", [p, resolved](const CallContext&, const Arguments& a) -> Result {
    return answer(windows::open_compose(*p, a.optional_text("kind"), a.optional_text("text"),
                                        a.optional_text("title"), a.optional_text("tag"), resolved(a)));
  });
  d.set_sync("open_tag_window", [p, resolved](const CallContext&, const Arguments& a) -> Result {
    return answer(windows::open_tag_with(*p, a.text("tag"), resolved(a)));
  });
  d.set_sync("open_topic_window", [p, resolved](const CallContext&, const Arguments& a) -> Result {
    return answer(windows::open_topic_with(*p, a.text("title"), resolved(a)));
  });
  d.set_sync("open_settings_window",
             [p](const CallContext&, const Arguments&) -> Result { return answer(windows::open_settings(*p)); });
  d.set_sync("open_web", [p](const CallContext&, const Arguments& a) -> Result {
    return answer(windows::open_web(*p, a.optional_text("path")));
  });
  d.set_sync("window_ready", [p](const CallContext& c, const Arguments&) -> Result {
    windows::mark_ready(*p, c.window);
    return json::Value(nullptr);
  });
  d.set_sync("note_window_reveal", [p](const CallContext& c, const Arguments& a) -> Result {
    return answer(windows::reveal(*p, c.window, a.optional_phases("phases")));
  });
  d.set_sync("note_window_size", [p](const CallContext& c, const Arguments& a) -> Result {
    return answer(windows::note_window_size(*p, c.window, a.number("width"), a.number("height"), a.flag("initial"),
                                            a.optional_flag("animate")));
  });
  d.set_sync("note_window_zoom", [p](const CallContext& c, const Arguments& a) -> Result {
    return answer(windows::note_window_zoom(*p, c.window, a.optional_flag("zoomed")));
  });
  d.set_sync("note_window_area", [p](const CallContext& c, const Arguments&) -> Result {
    auto [width, height] = windows::note_area(*p, c.window);
    return json::Value::array({width, height});
  });
  d.set_sync("compose_fit", [p](const CallContext& c, const Arguments& a) -> Result {
    return answer(windows::compose_fit(*p, c.window, a.number("height")));
  });
  d.set_sync("settings_fit", [p](const CallContext&, const Arguments& a) -> Result {
    return answer(windows::settings_fit(*p, a.number("height"), a.optional_flag("animate").value_or(false)));
  });
  d.set_sync("main_side_room", [p](const CallContext& c, const Arguments& a) -> Result {
    return answer(windows::side_room(*p, c.window, a.flag("open"), a.number("need")));
  });
  d.set_sync("window_pin", [p](const CallContext& c, const Arguments& a) -> Result {
    auto pinned = a.optional_flag("pinned");
    if (!pinned) return json::Value(windows::is_pinned(*p, c.window));
    windows::set_pinned(*p, c.window, *pinned);
    return json::Value(*pinned);
  });
  d.set_sync("window_info", [p](const CallContext& c, const Arguments& a) -> Result {
    p->presence->set_info(c.window, a.text("title"), a.optional_flag("keep"));
    return json::Value(nullptr);
  });
  d.set_sync("open_windows", [p](const CallContext&, const Arguments&) -> Result {
    return json::Value::parse(quillet::windows::open_windows_to_json(p->presence->open_list()));
  });
  d.set_sync("reopen_closed_window", [p](const CallContext&, const Arguments&) -> Result {
    windows::reopen(*p);
    return json::Value(nullptr);
  });
  d.set_sync("paste_into_focus", [p](const CallContext&, const Arguments&) -> Result {
    main_thread::post([p] { native::paste_into_focus(*p); });
    return json::Value(nullptr);
  });
  d.set_sync("spare_ready", [p](const CallContext& c, const Arguments&) -> Result {
    p->pool->spare_ready(c.window);
    return json::Value(nullptr);
  });
}

}  // namespace quillet::shell::window_commands
