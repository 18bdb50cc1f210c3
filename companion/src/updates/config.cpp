#include "updates/config.h"

#include "api/body_text.h"
#include "updates/build_settings.h"
#include "updates/url.h"

namespace quillet::updates {

std::optional<UpdateConfig> parse_config(std::string_view endpoint_text, std::string_view public_key_text) {
  auto endpoint = api::trim_white(endpoint_text);
  auto key = api::trim_white(public_key_text);
  // A build without updates opens no URL parser (and so no libcurl) at start.
  if (endpoint.empty() || key.empty()) return std::nullopt;
  auto url = parse_url(endpoint);
  if (!url || url->scheme != "https" || url->host.empty() || url->has_user || url->has_password ||
      url->has_fragment) {
    return std::nullopt;
  }
  return UpdateConfig{url->url, std::string(key)};
}

std::optional<UpdateConfig> configured() {
  return parse_config(build_settings::kUpdateUrl, build_settings::kUpdatePublicKey);
}

}  // namespace quillet::updates
