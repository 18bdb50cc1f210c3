/*
 * Rejects a link holding any byte up to 0x20 or 0x7f. It then has GLib parse the link and returns
 * it unchanged only for an http or https scheme with a non-empty host.
 */
#include "awareness/meeting_link.h"

#include <glib.h>

#include <algorithm>

namespace quillet::awareness {

std::optional<std::string> web_link(std::string_view link) {
  const bool plain = std::none_of(link.begin(), link.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
  if (link.empty() || !plain) return std::nullopt;
  const std::string text(link);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return std::nullopt;
  // Scheme and host are read before the unref, which frees the strings these getters return.
  const std::string_view scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  const char* host = g_uri_get_host(uri);
  const bool web = (scheme == "https" || scheme == "http") && host != nullptr && *host != '\0';
  g_uri_unref(uri);
  if (!web) return std::nullopt;
  return text;
}

}  // namespace quillet::awareness
