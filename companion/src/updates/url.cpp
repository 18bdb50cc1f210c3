#include "updates/url.h"

#include "http/curl_library.h"

#include <cctype>
#include <memory>

namespace quillet::updates {
namespace {

using http::CurlLibrary;

struct UrlFree {
  const CurlLibrary* curl;
  void operator()(CURLU* u) const { curl->url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// A new URL handle; none when libcurl cannot be opened, and then no address
// can be used anyway.
UrlHandle new_url() {
  auto curl = http::curl_library();
  if (!curl) return UrlHandle(nullptr, UrlFree{nullptr});
  return UrlHandle((*curl)->url(), UrlFree{*curl});
}

std::optional<std::string> part(const UrlHandle& u, CURLUPart which) {
  const CurlLibrary& curl = *u.get_deleter().curl;
  char* text = nullptr;
  if (curl.url_get(u.get(), which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl.free(text);
  return out;
}

std::optional<UrlParts> read_parts(const UrlHandle& u) {
  auto url = part(u, CURLUPART_URL);
  auto scheme = part(u, CURLUPART_SCHEME);
  if (!url || !scheme) return std::nullopt;
  UrlParts out;
  out.url = std::move(*url);
  out.scheme = std::move(*scheme);
  for (char& c : out.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  out.host = part(u, CURLUPART_HOST).value_or("");
  // An empty user name ("https://@host/") counts as none.
  out.has_user = !part(u, CURLUPART_USER).value_or("").empty();
  out.has_password = part(u, CURLUPART_PASSWORD).has_value();
  out.has_fragment = part(u, CURLUPART_FRAGMENT).has_value();
  return out;
}

// A URL parser that takes any scheme but never guesses one.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
  UrlHandle u = new_url();
  if (!u) return std::nullopt;
  const CurlLibrary& curl = *u.get_deleter().curl;
  std::string owned(text);
  if (curl.url_set(u.get(), CURLUPART_URL, owned.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
  return read_parts(u);
}

std::optional<UrlParts> resolve_url(std::string_view base, std::string_view reference) {
  UrlHandle u = new_url();
  if (!u) return std::nullopt;
  const CurlLibrary& curl = *u.get_deleter().curl;
  std::string owned_base(base), owned_reference(reference);
  if (curl.url_set(u.get(), CURLUPART_URL, owned_base.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
  // Setting a relative URL on a handle that holds one resolves it against it.
  if (curl.url_set(u.get(), CURLUPART_URL, owned_reference.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
  return read_parts(u);
}

bool is_public_https(const UrlParts& url) {
  return url.scheme == "https" && !url.host.empty() && !url.has_user && !url.has_password;
}

}  // namespace quillet::updates
