/*
 * Sends one GET and follows redirects itself, checking before every send that the address is
 * https. Each hop parses the URL and sends the request, then returns any answer that is not a 301,
 * 302, 303, 307 or 308 carrying a Location. For a redirect, it resolves the Location against the
 * current URL and loops.
 */
#include "updates/fetch.h"

#include "runtime/coroutine_warnings.h"
#include "updates/url.h"

namespace quillet::updates {
namespace {

constexpr int kMaxRedirects = 10;

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

runtime::Task<tl::expected<http::Response, UpdateError>> fetch_following(const http::HttpClient& client,
                                                                        http::Request request) {
  // hop counts the redirects followed: at most kMaxRedirects + 1 requests go out, and a redirect
  // answering the last of them is refused.
  for (int hop = 0;; ++hop) {
    auto url = parse_url(request.url);
    if (!url || url->scheme != "https") {
      // A bad first address comes from the caller and is a Transport error; a bad later address
      // came from the server's redirect.
      if (hop == 0) co_return tl::unexpected(UpdateError{UpdateError::Kind::Transport, "the address is not https"});
      co_return tl::unexpected(UpdateError{UpdateError::Kind::InsecureRedirect, request.url});
    }
    auto sent = co_await client.send(request);
    if (!sent) co_return tl::unexpected(UpdateError::from_http(sent.error()));
    auto location = sent->header("Location");
    if (!is_redirect(sent->status()) || !location) co_return std::move(*sent);
    if (hop == kMaxRedirects) {
      co_return tl::unexpected(UpdateError{UpdateError::Kind::Transport, "too many redirects"});
    }
    auto next = resolve_url(request.url, *location);
    if (!next) co_return tl::unexpected(UpdateError{UpdateError::Kind::Transport, "a redirect to an invalid address"});
    // Only the URL changes; the rest of the request is sent again as it was.
    request.url = next->url;
  }
}

}  // namespace quillet::updates
