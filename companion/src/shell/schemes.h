#pragma once
// The two schemes of the program's web views: "quillet://app/..." serves the
// embedded pages, "quillet-media:" the media files of the notes.
#include "pages/assets.h"
#include "media/scheme.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <span>
#include <string>

namespace quillet::shell::schemes {

struct PageServing {
  std::span<const assets::Entry> pages;
  std::string content_security_policy;
};

// Answers one request of a media address; runs on the main thread and must
// finish the request exactly once, now or later from the main thread.
using MediaHandler = std::function<void(WebKitURISchemeRequest* request)>;

// Registers both schemes on `context` as secure, CORS-enabled schemes. Until
// a media handler is set, media requests are answered 404.
void register_all(WebKitWebContext* context, PageServing serving);
void set_media_handler(MediaHandler handler);

// Answers `request` with a status and a plain-text body. Main thread.
void finish_text(WebKitURISchemeRequest* request, int status, std::string_view text);

// Answers a media request from any thread: the answer is posted to the main
// thread, its file (if any) becomes the body read piece by piece, and it
// carries "nosniff" and the media policy and is never typed as a document
// (see page_policy::media_content_type). `request` must hold a reference,
// which this releases.
void finish_media(WebKitURISchemeRequest* request, media::MediaResponse response);

}  // namespace quillet::shell::schemes
