#pragma once
// The parts of an address that decide whether the updater may use it, read
// with libcurl's URL parser (the same one that later sends the request).
#include <optional>
#include <string>
#include <string_view>

namespace quillet::updates {

struct UrlParts {
  std::string url;  // normalised, as it is sent
  std::string scheme;  // lower case
  std::string host;
  bool has_user = false;
  bool has_password = false;
  bool has_fragment = false;
};

// None when `text` is not an absolute URL.
std::optional<UrlParts> parse_url(std::string_view text);

// The address `reference` (a redirect's Location) names, relative to `base`.
std::optional<UrlParts> resolve_url(std::string_view base, std::string_view reference);

// https, with a host and no user name or password.
bool is_public_https(const UrlParts& url);

}  // namespace quillet::updates
