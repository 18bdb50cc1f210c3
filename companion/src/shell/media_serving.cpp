#include "shell/media_serving.h"

#include "media/scheme.h"
#include "shell/schemes.h"

namespace quillet::shell::media_serving {
namespace {

runtime::Task<void> answer(media::Media& media, const state::AppState& state, WebKitURISchemeRequest* request,
                           std::string path) {
  schemes::finish_media(request, co_await media::serve_media(media, state, std::move(path)));
}

}  // namespace

void install(media::Media& media, const state::AppState& state, runtime::Runtime& runtime) {
  schemes::set_media_handler([&media, &state, &runtime](WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    g_object_ref(request);  // released once answered
    runtime.spawn(answer(media, state, request, path ? path : ""));
  });
}

}  // namespace quillet::shell::media_serving
