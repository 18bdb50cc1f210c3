/*
 * Loads libcurl at run time by soname, fills a table of its function pointers, starts it once with
 * curl_global_init, and gives every caller of curl_library the same table or the same error text.
 */
#include "http/curl_library.h"

#include "base/shared_library.h"

#include <fmt/format.h>

namespace quillet::http {
namespace {

// The soname of the libcurl whose header this was built against.
constexpr const char* kCurlSoname = "libcurl.so.4";

tl::expected<CurlLibrary, std::string> open_curl() {
  auto library = base::SharedLibrary::open(kCurlSoname);
  if (!library) return tl::unexpected(library.error());
  CurlLibrary c{};
  library->find("curl_global_init", c.global_init);
  library->find("curl_easy_init", c.easy_init);
  library->find("curl_easy_cleanup", c.easy_cleanup);
  library->find("curl_easy_pause", c.easy_pause);
  library->find("curl_easy_strerror", c.easy_strerror);
  library->find("curl_easy_setopt", c.easy_setopt_raw);
  library->find("curl_easy_getinfo", c.easy_getinfo_raw);
  library->find("curl_multi_init", c.multi_init);
  library->find("curl_multi_cleanup", c.multi_cleanup);
  library->find("curl_multi_add_handle", c.multi_add_handle);
  library->find("curl_multi_remove_handle", c.multi_remove_handle);
  library->find("curl_multi_socket_action", c.multi_socket_action);
  library->find("curl_multi_info_read", c.multi_info_read);
  library->find("curl_multi_strerror", c.multi_strerror);
  library->find("curl_multi_setopt", c.multi_setopt_raw);
  library->find("curl_slist_append", c.slist_append);
  library->find("curl_slist_free_all", c.slist_free_all);
  library->find("curl_mime_init", c.mime_init);
  library->find("curl_mime_free", c.mime_free);
  library->find("curl_mime_addpart", c.mime_addpart);
  library->find("curl_mime_name", c.mime_name);
  library->find("curl_mime_filename", c.mime_filename);
  library->find("curl_mime_type", c.mime_type);
  library->find("curl_mime_data", c.mime_data);
  library->find("curl_mime_data_cb", c.mime_data_cb);
  library->find("curl_url", c.url);
  library->find("curl_url_cleanup", c.url_cleanup);
  library->find("curl_url_set", c.url_set);
  library->find("curl_url_get", c.url_get);
  library->find("curl_free", c.free);
  // All lookups are checked together here, so the error can name what was missing, and no pointer
  // in c is called before this check passes.
  if (auto complete = library->complete(); !complete) return tl::unexpected(complete.error());
  // Runs only once per process, because open_curl is reached only from the static in curl_library;
  // a failure code is turned into text with easy_strerror, found above.
  if (CURLcode code = c.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return tl::unexpected(fmt::format("{} could not start: {}", kCurlSoname, c.easy_strerror(code)));
  }
  return c;
}

}  // namespace

tl::expected<const CurlLibrary*, std::string> curl_library() {
  // A function-local static is built once even when first callers race, and a failure is stored
  // too, so later calls get the same error without reopening.
  static const tl::expected<CurlLibrary, std::string> opened = open_curl();
  if (!opened) return tl::unexpected(opened.error());
  return &*opened;
}

}  // namespace quillet::http
