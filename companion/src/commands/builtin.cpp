#include "commands/builtin.h"

#include "app/state.h"
#include "awareness/calendar_commands.h"
#include "shortcuts/hotkey_bindings.h"
#include "sync/libraries.h"
#include "local_api/command.h"
#include "recording/commands.h"
#include "recording/setup.h"
#include "app/session.h"
#include "app/settings_update.h"
#include "app/sign_in.h"
#include "app/timing.h"
#include "app/workspace.h"
#include "updates/commands.h"

namespace quillet::builtin_commands {
namespace {

using arguments::Arguments;
using dispatcher::CallContext;
using dispatcher::Result;

Result done() { return json::Value(nullptr); }

Result settings_value(const settings::Settings& settings) {
  auto value = settings.to_value();
  if (!value) return tl::unexpected(error::IpcError::from_json(value.error()));
  return *value;
}

}  // namespace

void register_all(dispatcher::Dispatcher& d, std::function<App&()> app) {
  // Timing.
  d.set_sync("timing_enabled", [](const CallContext&, const Arguments&) -> Result { return timing::enabled(); });
  d.set_sync("render_probe", [](const CallContext& call, const Arguments& args) -> Result {
    timing::render(call.window, args.text("report"));
    return done();
  });

  // Sign-in and session.
  d.set_async("auth_request_otp", [app](CallContext, Arguments args) -> runtime::Task<Result> {
    co_return co_await sign_in::auth_request_otp(app(), args.text("email"), args.optional_text("language"));
  });
  d.set_async("auth_verify_otp", [app](CallContext, Arguments args) -> runtime::Task<Result> {
    co_return co_await sign_in::auth_verify_otp(app(), args.text("email"), args.text("code"),
                                                args.optional_text("language"));
  });
  d.set_async("get_session", [app](CallContext, Arguments) -> runtime::Task<Result> {
    co_return co_await sign_in::get_session(app());
  });
  d.set_sync("session_expired", [app](const CallContext&, const Arguments& args) -> Result {
    session::session_expired(app(), args.optional_text("token"));
    return done();
  });
  d.set_sync("sign_out", [app](const CallContext&, const Arguments&) -> Result {
    session::sign_out(app());
    return done();
  });

  // Single questions to the recorder.
  d.set_async("meeting_languages", [](CallContext, Arguments args) -> runtime::Task<Result> {
    co_return co_await recording_setup::meeting_languages(args.optional_flag("force").value_or(false));
  });
  d.set_async("meeting_permissions", [](CallContext, Arguments args) -> runtime::Task<Result> {
    co_return co_await recording_setup::meeting_permissions(args.optional_flag("request").value_or(false));
  });

  // Recordings.
  recording_commands::register_all(d, app);

  // Calendars.
  calendar::register_commands(d, app);

  // Self-update.
  updates::register_commands(d, app);

  // Workspace and libraries.
  d.set_sync("set_workspace", [app](const CallContext&, const Arguments& args) -> Result {
    auto changed = workspace::set_workspace(app(), args.optional_text("workspace"));
    if (!changed) return tl::unexpected(changed.error());
    return done();
  });
  d.set_sync("library_wake", [app](const CallContext&, const Arguments&) -> Result {
    library::library_wake(app());
    return done();
  });
  d.set_sync("library_status", [app](const CallContext&, const Arguments& args) -> Result {
    return library::library_status(app(), args.optional_text("workspace"));
  });
  d.set_sync("library_retry", [app](const CallContext&, const Arguments& args) -> Result {
    return library::library_retry(app(), args.optional_text("workspace"));
  });
  d.set_sync("library_discard", [app](const CallContext&, const Arguments& args) -> Result {
    return library::library_discard(app(), args.optional_text("workspace"));
  });

  // Notes, topics and tags: the local library first.
  d.set_async("local_api", [app](CallContext, Arguments args) -> runtime::Task<Result> {
    // Named before the co_await: g++ 12 destroys a braced temporary inside a
    // co_await expression twice.
    local_api::CommandArgs call{args.optional_text("workspace"), args.text("method"), args.text("path"),
                                args.optional_text("body"), args.optional_flag("offline")};
    auto answer = co_await local_api::command(app(), std::move(call));
    if (!answer) co_return tl::unexpected(std::move(answer.error()));
    co_return *answer ? (*answer)->to_value() : json::Value(nullptr);
  });

  // Settings.
  d.set_sync("get_settings", [app](const CallContext&, const Arguments&) -> Result { return settings_value(app().state.settings()); });
  d.set_sync("update_settings", [app](const CallContext&, const Arguments& args) -> Result {
    auto updated = settings::update(app(), args.json("patch"));
    if (!updated) return tl::unexpected(updated.error());
    return settings_value(*updated);
  });
  d.set_sync("set_hotkey", [app](const CallContext&, const Arguments& args) -> Result {
    auto set = settings::set_hotkey(app(), args.optional_text("target"), args.text("hotkey"));
    if (!set) return tl::unexpected(set.error());
    return settings_value(*set);
  });
  d.set_sync("get_launch_at_login", [app](const CallContext&, const Arguments&) -> Result {
    auto enabled = settings::launch_at_login(app());
    if (!enabled) return tl::unexpected(enabled.error());
    return *enabled;
  });
  d.set_sync("set_launch_at_login", [app](const CallContext&, const Arguments& args) -> Result {
    auto set = settings::set_launch_at_login(app(), args.flag("enabled"));
    if (!set) return tl::unexpected(set.error());
    return done();
  });

  // Shortcut bindings.
  d.set_sync("get_shortcuts", [app](const CallContext&, const Arguments&) -> Result {
    return shortcuts::views_value(shortcuts::list(app()));
  });
  d.set_sync("save_shortcut", [app](const CallContext&, const Arguments& args) -> Result {
    auto saved = shortcuts::save(app(), args.shortcut_target("target"), args.text("title"), args.text("hotkey"));
    if (!saved) return tl::unexpected(saved.error());
    return shortcuts::views_value(*saved);
  });
  d.set_sync("rename_shortcut", [app](const CallContext&, const Arguments& args) -> Result {
    auto renamed = shortcuts::rename(app(), args.shortcut_target("old"), args.shortcut_target("next"), args.text("title"));
    if (!renamed) return tl::unexpected(renamed.error());
    return done();
  });
  d.set_sync("delete_shortcut", [app](const CallContext&, const Arguments& args) -> Result {
    auto removed = shortcuts::remove(app(), args.text("id"));
    if (!removed) return tl::unexpected(removed.error());
    return shortcuts::views_value(*removed);
  });
  d.set_sync("shortcut_capture", [app](const CallContext& call, const Arguments& args) -> Result {
    shortcuts::capture(app(), call.window, args.flag("active"), args.text("captureId"));
    return done();
  });
}

}  // namespace quillet::builtin_commands
