#include "shell/hooks.h"

#include "events.h"
#include "shell/app_menu.h"

namespace quillet::shell {

void ProgramHooks::emit_all(std::string_view event, const json::Value& payload) { events::emit_all(event, payload); }

void ProgramHooks::relabel_menus() { app_menu::rebuild_later(); }

api::Task<api::ApiResult<bool>> ProgramHooks::prefetch_media(store::Store&, std::string) { co_return false; }

}  // namespace quillet::shell
