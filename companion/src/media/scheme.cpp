/*
 * Turns one media-scheme request path into a status, headers and, for a 200, an open cache file.
 * serve_media decodes the path and checks that it names a media key under /api/files/. It then
 * serves the owner's cached copy, or downloads the file with cache_remote and serves it. Every
 * answer goes through answer, which adds the long-lived cache header and the body only to a 200.
 * Failures become bare text/plain answers with no body.
 */
#include "media/scheme.h"

#include "api/body_text.h"
#include "api/mime_types.h"
#include "app/state.h"
#include "http/header_check.h"
#include "media/download.h"
#include "media/keys.h"

#include <optional>

namespace quillet::media {
namespace {

constexpr std::string_view kFilesPrefix = "/api/files/";
// Sent only with a 200, so the web view may keep the file for a year without asking again.
constexpr const char* kCacheControl = "private, max-age=31536000, immutable";

// The value of one hex digit in either case; -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path with its percent-escapes decoded, as UTF-8 (invalid sequences
// replaced by U+FFFD); "/" for an empty path.
std::string decoded_path(std::string_view raw) {
  if (raw.empty()) return "/";
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A '%' needs two characters after it: a trailing "%4" or a "%zz" is copied as it stands.
    int hi = raw[i] == '%' && i + 2 < raw.size() ? hex_value(raw[i + 1]) : -1;
    int lo = hi >= 0 ? hex_value(raw[i + 2]) : -1;
    if (hi >= 0 && lo >= 0) {
      // A decoded byte can be a "/" (from "%2F"), so the prefix and key checks run on the decoded
      // path.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return api::utf8_lossy(out);
}

MediaResponse bare(std::uint16_t status) { return answer(status, "text/plain"); }

// The cached file's answer, or none when the file cannot be opened.
std::optional<MediaResponse> open_cached(const std::filesystem::path& file, const std::string& content_type) {
  auto reader = base::FileReader::open(file);
  if (!reader) return std::nullopt;
  // The reader is shared so the response can stream the file after this frame has returned.
  return answer(200, content_type, std::make_shared<base::FileReader>(std::move(*reader)));
}

}  // namespace

MediaResponse answer(std::uint16_t status, std::string_view content_type, std::shared_ptr<base::FileReader> file) {
  MediaResponse response;
  // Checked first, so a type that cannot stand in a header never reaches one; the status and file
  // asked for are dropped.
  if (!http::is_visible_ascii(content_type)) {
    response.status = 500;
    response.headers.emplace_back("Content-Type", "text/plain");
    return response;
  }
  response.status = status;
  response.headers.emplace_back("Content-Type", std::string(content_type));
  if (status == 200) response.headers.emplace_back("Cache-Control", kCacheControl);
  if (status == 200) response.file = std::move(file);
  return response;
}

std::string media_content_type(std::string_view key) {
  auto ext = api::extension_of(key);
  auto known = ext ? api::mime_for_extension(*ext) : std::nullopt;
  return known ? std::string(*known) : "application/octet-stream";
}

api::Task<MediaResponse> serve_media(Media& media, const state::AppState& state, std::string uri_path) {
  const std::string path = decoded_path(uri_path);
  // The size test comes first, so a path shorter than the prefix never reaches compare.
  if (path.size() < kFilesPrefix.size() || path.compare(0, kFilesPrefix.size(), kFilesPrefix) != 0) co_return bare(404);
  const std::string key = path.substr(kFilesPrefix.size());
  if (!is_media_key(key)) co_return bare(404);

  auto owner = state.owner();
  if (!owner) co_return bare(401);
  const std::string content_type = media_content_type(key);
  const auto file = media.cache_path(*owner, key);
  // A cached file that cannot be opened counts as missing: it is fetched again
  // (unless the server refused its key), and the download replaces it.
  std::error_code ec;
  // The error_code form does not throw; an error reads as no file and leads to a fetch.
  if (std::filesystem::is_regular_file(file, ec)) {
    if (auto cached = open_cached(file, content_type)) co_return std::move(*cached);
  }
  // Checked only after a cache miss, so a file already in the cache is served even when its key is
  // refused.
  if (media.refused(*owner, key)) co_return bare(404);

  auto fetched = co_await cache_remote(media, *owner, client_for(state.client(), *owner, key), key);
  // A success that stored nothing is answered 404, as for a refused key.
  if (fetched && *fetched == Cached::Stored) {
    auto stored = open_cached(file, content_type);
    // The file was just written, so failing to open it now is the server's own 500.
    co_return stored ? std::move(*stored) : bare(500);
  }
  if (fetched) co_return bare(404);
  if (fetched.error().kind == api::ApiError::Kind::Unauthorized) co_return bare(401);
  if (is_local_file_error(fetched.error())) co_return bare(500);
  // Any other failure, such as an unreachable server, ends in 504.
  co_return bare(504);
}

}  // namespace quillet::media
