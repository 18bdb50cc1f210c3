#pragma once
// libcurl, opened the first time something needs it instead of being linked
// (base/shared_library.h): linked, it would bring its TLS, LDAP, SSH and RTMP
// libraries into every start of the program.
#include <curl/curl.h>
#include <tl/expected.hpp>

#include <string>
#include <type_traits>

namespace quillet::http {

// The libcurl functions this program calls, under their own names without
// the "curl_" prefix.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_setopt) easy_setopt_raw;
  decltype(&::curl_easy_getinfo) easy_getinfo_raw;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_multi_setopt) multi_setopt_raw;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_mime_init) mime_init;
  decltype(&::curl_mime_free) mime_free;
  decltype(&::curl_mime_addpart) mime_addpart;
  decltype(&::curl_mime_name) mime_name;
  decltype(&::curl_mime_filename) mime_filename;
  decltype(&::curl_mime_type) mime_type;
  decltype(&::curl_mime_data) mime_data;
  decltype(&::curl_mime_data_cb) mime_data_cb;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;

  // The option setters and getinfo take one argument through C varargs, where
  // an int given for a long would be read as garbage; so only the types
  // libcurl reads are let through (curl_off_t is a long here).
  template <class T>
  CURLcode easy_setopt(CURL* easy, CURLoption option, T value) const {
    static_assert(is_option_value<T>, "libcurl options take a long, a curl_off_t or a pointer");
    return easy_setopt_raw(easy, option, value);
  }
  template <class T>
  CURLMcode multi_setopt(CURLM* multi, CURLMoption option, T value) const {
    static_assert(is_option_value<T>, "libcurl options take a long, a curl_off_t or a pointer");
    return multi_setopt_raw(multi, option, value);
  }
  template <class T>
  CURLcode easy_getinfo(CURL* easy, CURLINFO info, T* out) const {
    return easy_getinfo_raw(easy, info, out);
  }

 private:
  template <class T>
  static constexpr bool is_option_value =
      std::is_same_v<T, long> || std::is_same_v<T, curl_off_t> || std::is_pointer_v<T>;
};

// libcurl, opened and initialised on the first call; every later call gives
// the same answer. The error names what was missing.
tl::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace quillet::http
