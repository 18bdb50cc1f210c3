#pragma once
// Connects the "quillet-media" scheme to the media cache: each request is
// answered by a task on the runtime, from the cache or from the server.
#include "app/state.h"
#include "media/cache.h"
#include "runtime/runtime.h"

namespace quillet::shell::media_serving {

// Main thread. `media`, `state` and `runtime` live as long as the program.
void install(media::Media& media, const state::AppState& state, runtime::Runtime& runtime);

}  // namespace quillet::shell::media_serving
