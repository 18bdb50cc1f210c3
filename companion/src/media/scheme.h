#pragma once
// Answers of the "quillet-media" URI scheme, free of any web view: the shell
// registers the scheme and hands each request's path here, then turns the
// answer into its platform's response. A page loads a media file by the path
// /api/files/KEY; the file comes from the media cache, or from the server into
// the cache first.
#include "base/streamed_file.h"
#include "media/cache.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::state {
class AppState;
}

namespace quillet::media {

inline constexpr std::string_view kSchemeName = "quillet-media";

struct MediaResponse {
  std::uint16_t status = 500;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body of a 200 answer, read from the open cache file piece by piece;
  // every other answer has an empty body.
  std::shared_ptr<base::FileReader> file;
};

// An answer with "Content-Type" (and for 200 the long-lived "Cache-Control").
// A content type that cannot stand in a header makes a bare 500 instead.
MediaResponse answer(std::uint16_t status, std::string_view content_type,
                     std::shared_ptr<base::FileReader> file = nullptr);

// One request: the URI's path, percent-escapes and all (method, host, query
// and headers play no part). 404 for a path that is not /api/files/KEY, 401
// when signed out, 200 with the file, 404 for a key the server refused, 401
// when the server refuses the session, 504 when it cannot be reached or
// fails, 500 when the file cannot be kept or opened.
api::Task<MediaResponse> serve_media(Media& media, const state::AppState& state, std::string uri_path);

// The content type for a key's extension; "application/octet-stream" when unknown.
std::string media_content_type(std::string_view key);

}  // namespace quillet::media
