#include "shell/hooks.h"

#include "events.h"
#include "media_prefetch.h"
#include "shell/app_menu.h"

namespace quillet::shell {

void ProgramHooks::emit_all(std::string_view event, const json::Value& payload) { events::emit_all(event, payload); }

void ProgramHooks::relabel_menus() { app_menu::rebuild_later(); }

api::Task<api::ApiResult<bool>> ProgramHooks::prefetch_media(store::Store& store, std::string,
                                                              api::ApiClient client) {
  if (media_ == nullptr || state_ == nullptr) co_return false;
  co_return co_await media::prefetch(*media_, *state_, store, std::move(client));
}

}  // namespace quillet::shell
