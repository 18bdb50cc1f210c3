/*
 * Serves the web views' two custom schemes. Page requests are answered from the embedded assets
 * with the page policy and no caching. Media requests go to a replaceable handler, which later
 * answers through `finish_media`; that function posts to the main thread. Both paths end in
 * `finish_stream`, which builds the WebKit response, adds "nosniff" and any extra headers, and
 * releases the stream.
 */
#include "shell/schemes.h"

#include "pages/policy.h"
#include "shell/main_thread.h"
#include "shell/media_stream.h"

#include <string>

namespace quillet::shell::schemes {
namespace {

// Allocated by the first `register_all` and reassigned by later calls, so the scheme callbacks
// never see it freed.
PageServing* serving = nullptr;  // lives for the process
MediaHandler* media = nullptr;

// The string is moved to the heap and owned by the GBytes, which deletes it when the last
// reference goes. The local reference is dropped once the stream holds its own.
GInputStream* stream_of(std::string bytes) {
  auto* owned = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  return stream;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Finishes `request` with `stream` (`length` bytes; the stream is taken).
void finish_stream(WebKitURISchemeRequest* request, int status, GInputStream* stream, gint64 length,
                   const std::string& type, const Headers& extra) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  for (const auto& [name, value] : extra) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps what it needs, so both local references are released after finishing.
  g_object_unref(response);
  g_object_unref(stream);
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& type, std::string body,
            const std::string* csp) {
  const gint64 length = static_cast<gint64>(body.size());
  // Pages are never cached. The policy header is added only when a policy is given, so
  // `finish_text` answers carry none.
  Headers extra{{"Cache-Control", "no-store"}};
  if (csp != nullptr) extra.emplace_back("Content-Security-Policy", *csp);
  finish_stream(request, status, stream_of(std::move(body)), length, type, extra);
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = page_policy::app_path(uri ? uri : "");
  // An address that `app_path` does not accept is answered 404 before any asset lookup.
  if (!path) return finish_text(request, 404, "not found");
  auto asset = assets::load(serving->pages, *path);
  // Only a missing asset gives 404; any other load error gives 500 with the error's text.
  if (!asset) return finish_text(request, asset.error() == assets::Error::NotFound ? 404 : 500,
                                 assets::display(asset.error()));
  finish(request, 200, asset->content_type, std::move(asset->bytes), &serving->content_security_policy);
}

void serve_media(WebKitURISchemeRequest* request, gpointer) {
  // Until a handler is set, or while it is an empty function, media requests get 404.
  if (media == nullptr || !*media) return finish_text(request, 404, "not found");
  (*media)(request);
}

}  // namespace

void finish_text(WebKitURISchemeRequest* request, int status, std::string_view text) {
  finish(request, status, "text/plain; charset=utf-8", std::string(text), nullptr);
}

void finish_media(WebKitURISchemeRequest* request, media::MediaResponse response) {
  main_thread::post([request, response = std::move(response)]() mutable {
    std::string type = "application/octet-stream";
    Headers extra{{"Content-Security-Policy", std::string(page_policy::kMediaSecurityPolicy)}};
    for (const auto& [name, value] : response.headers) {
      // The response's Content-Type is passed through `media_content_type`; every other header is
      // appended unchanged after the media policy.
      if (name == "Content-Type") type = page_policy::media_content_type(value);
      else extra.emplace_back(name, value);
    }
    if (response.file) {
      const auto length = static_cast<gint64>(response.file->size());
      finish_stream(request, response.status, media_stream::wrap(std::move(response.file)), length, type, extra);
    } else {
      // Without a file the body is an empty stream of length 0.
      finish_stream(request, response.status, stream_of({}), 0, type, extra);
    }
    // Releases the reference the caller had to hold on `request`.
    g_object_unref(request);
  });
}

void register_all(WebKitWebContext* context, PageServing pages) {
  main_thread::assert_current("schemes::register_all");
  // Calling again replaces the served pages and policy in place.
  if (serving == nullptr) serving = new PageServing(std::move(pages));
  else *serving = std::move(pages);
  if (media == nullptr) media = new MediaHandler();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Both schemes are marked secure and CORS-enabled before their handlers are registered.
  for (std::string_view scheme : {page_policy::kAppScheme, page_policy::kMediaScheme}) {
    const std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(context, std::string(page_policy::kAppScheme).c_str(), serve_page, nullptr,
                                         nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(page_policy::kMediaScheme).c_str(), serve_media,
                                         nullptr, nullptr);
}

void set_media_handler(MediaHandler handler) {
  main_thread::assert_current("schemes::set_media_handler");
  // Works before `register_all` too: the holder is created on first use.
  if (media == nullptr) media = new MediaHandler();
  *media = std::move(handler);
}

}  // namespace quillet::shell::schemes
