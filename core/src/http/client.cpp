/*
 * Builds and starts libcurl transfers for HttpClient and returns a Response once the final status
 * line and headers have arrived. send checks the method, URL and headers, then configures an easy
 * handle and its callbacks on a shared Transfer. The callbacks write into Transfer under its mutex
 * and then notify its signal, which send waits on. on_write either bounds or pauses the body, and
 * on_progress enforces the wire limit. set_body chooses the request body form and keeps its bytes
 * and readers alive in Transfer while libcurl reads them.
 */
#include "http/client.h"

#include "base/ascii_case.h"
#include "http/engine.h"
#include "http/header_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace quillet::http {
namespace {

using base::equals_ignoring_case;
using base::starts_with_ignoring_case;
using detail::Transfer;

constexpr std::size_t kMaxBuffered = 1 << 20;  // pause the transfer when the reader lags this far

tl::expected<void, HttpError> check_header(const Header& h) {
  // The name must be a token and the value must pass the header-value check. Either failure is a
  // Build error before any request is made.
  if (!is_token(h.first)) {
    return tl::unexpected(HttpError{HttpError::Kind::Build, "invalid header name"});
  }
  // The value is not quoted: it may hold a secret.
  if (!is_valid_header_value(h.second)) {
    return tl::unexpected(HttpError{HttpError::Kind::Build, fmt::format("invalid value for header {}", h.first)});
  }
  return {};
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl passes one header line per call, and returning its full length lets the transfer go
  // on.
  std::size_t len = size * count;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  bool now_done = false;
  {
    std::lock_guard lock(t->mutex);
    if (line.substr(0, 5) == "HTTP/") {
      // A new answer begins (after a 1xx, or the first one).
      auto space = line.find(' ');
      // The status is the three characters after the first space: "HTTP/1.1 204 No Content" gives
      // 204, and a status line without a space gives 0.
      t->status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
      // The headers of an earlier interim answer are dropped, so only the final answer's headers
      // remain.
      t->headers.clear();
    } else if (line.empty()) {
      // A blank line ends a header block, but only a final status (200 or more) marks the headers
      // done, so a 100 Continue block does not release send. now_done lets the notify happen once,
      // outside the lock.
      if (t->status >= 200 && !t->headers_done) now_done = t->headers_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      // Names keep their case and duplicates stay in arrival order; spaces and tabs around the
      // value are trimmed.
      t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
  }
  if (now_done) t->signal.notify();
  return len;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * count;
  {
    std::lock_guard lock(t->mutex);
    // Any body byte marks the headers done as well, so send stops waiting once data flows.
    t->headers_done = true;
    t->received += len;
    if (t->body_limit != 0) {
      // A bounded body is read whole anyway: it is held up to its bound rather
      // than paused. (While a transfer is paused libcurl goes on decoding what
      // has arrived into a buffer of its own, which a compressed flood fills.)
      if (t->received > t->body_limit) {
        // Returning a count other than len makes libcurl fail the transfer with a write error, and
        // over_body_limit records the reason.
        t->over_body_limit = true;
        return 0;
      }
    } else if (t->body.size() >= kMaxBuffered) {
      t->paused = true;
      // With no bound, a body buffered to 1 MiB pauses the transfer. The chunk is not appended
      // here, because libcurl delivers it again after the transfer is unpaused.
      return CURL_WRITEFUNC_PAUSE;
    }
    t->body.append(data, len);
  }
  t->signal.notify();
  return len;
}

// Counts the body's bytes as they travel (libcurl reports them before it
// decodes a compressed body) and stops an answer that runs past its bound.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Negative counts and counts within the bound let the transfer go on, and a nonzero return
  // aborts it. With wire_limit 1000, a count of 1001 aborts.
  if (received < 0 || static_cast<std::uint64_t>(received) <= t->wire_limit) return 0;
  t->over_wire_limit = true;
  return 1;
}

size_t on_read(char* out, size_t size, size_t count, void* user) {
  // Fills the buffer libcurl supplies with up to size*count bytes from the stream reader and
  // returns what the reader gave.
  return static_cast<detail::StreamReader*>(user)->read(out, size * count);
}

tl::expected<void, HttpError> set_body(Transfer& t, const std::string& method, Body& body) {
  const CurlLibrary& curl = *t.curl;
  CURL* e = t.easy;
  // Methods other than GET, POST and HEAD get their own verb as a custom request on top of the
  // body options set below.
  bool custom = method != "GET" && method != "POST" && method != "HEAD";
  if (std::holds_alternative<std::monostate>(body)) {
    if (method == "HEAD") {
      curl.easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
      // An empty POST gets size 0 and an empty field string, so it still goes out as a POST with
      // zero length.
      curl.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
      curl.easy_setopt(e, CURLOPT_POSTFIELDS, "");
    } else {
      // Other bodiless methods start as a GET, and their verb then replaces it.
      curl.easy_setopt(e, CURLOPT_HTTPGET, 1L);
      if (method != "GET") curl.easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    return {};
  }
  if (auto* bytes = std::get_if<std::string>(&body)) {
    // The bytes move into the Transfer because POSTFIELDS keeps only a pointer, which must stay
    // valid until the transfer ends.
    t.body_bytes = std::move(*bytes);
    curl.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body_bytes.size()));
    curl.easy_setopt(e, CURLOPT_POSTFIELDS, t.body_bytes.data());
  } else if (auto* stream = std::get_if<StreamBody>(&body)) {
    // Readers are held by unique_ptr, so the pointer handed to libcurl stays valid as more readers
    // are added to the vector.
    auto& reader = t.readers.emplace_back(std::make_unique<detail::StreamReader>());
    reader->body = std::move(*stream);
    curl.easy_setopt(e, CURLOPT_POST, 1L);
    curl.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(reader->body.length));
    curl.easy_setopt(e, CURLOPT_READFUNCTION, &on_read);
    curl.easy_setopt(e, CURLOPT_READDATA, reader.get());
  } else if (auto* form = std::get_if<Multipart>(&body)) {
    t.mime = curl.mime_init(e);
    for (auto& part : form->parts) {
      // Part names and file names end up in part headers, so they get the header-value check. A
      // content type must be visible ASCII and contain '/'.
      if (!is_valid_header_value(part.name) || (part.file_name && !is_valid_header_value(*part.file_name))) {
        return tl::unexpected(HttpError{HttpError::Kind::Build, "invalid multipart part name"});
      }
      if (part.content_type && (!is_visible_ascii(*part.content_type) ||
                                part.content_type->find('/') == std::string::npos)) {
        return tl::unexpected(HttpError{HttpError::Kind::Build,
                                        fmt::format("invalid content type for part {}", part.name)});
      }
      curl_mimepart* p = curl.mime_addpart(t.mime);
      curl.mime_name(p, part.name.c_str());
      if (part.file_name) curl.mime_filename(p, part.file_name->c_str());
      if (part.content_type) curl.mime_type(p, part.content_type->c_str());
      if (auto* data = std::get_if<std::string>(&part.data)) {
        curl.mime_data(p, data->data(), data->size());
      } else {
        auto& reader = t.readers.emplace_back(std::make_unique<detail::StreamReader>());
        reader->body = std::move(std::get<StreamBody>(part.data));
        curl.mime_data_cb(p, static_cast<curl_off_t>(reader->body.length), &on_read, nullptr, nullptr,
                          reader.get());
      }
    }
    curl.easy_setopt(e, CURLOPT_MIMEPOST, t.mime);
  }
  // With a body, the options above make a POST-style upload, and GET or any custom method then
  // rewrites the verb while keeping that body.
  if (custom || method == "GET") curl.easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  return {};
}

}  // namespace

tl::expected<HttpClient, HttpError> HttpClient::create(asio::any_io_executor executor, ClientConfig config) {
  for (const auto& h : config.default_headers) {
    if (auto ok = check_header(h); !ok) return tl::unexpected(ok.error());
  }
  if (!is_valid_header_value(config.user_agent)) {
    return tl::unexpected(HttpError{HttpError::Kind::Build, "invalid user agent"});
  }
  // The engine starts lazily and is shared by copies of the client, and the config is shared as a
  // const object.
  return HttpClient(std::make_shared<detail::LazyEngine>(std::move(executor)),
                    std::make_shared<const ClientConfig>(std::move(config)));
}

asio::awaitable<tl::expected<Response, HttpError>> HttpClient::send(Request request) const {
  if (!is_token(request.method)) {
    co_return tl::unexpected(HttpError{HttpError::Kind::Build, "invalid HTTP method"});
  }
  bool https = starts_with_ignoring_case(request.url, "https://");
  if (!https && !starts_with_ignoring_case(request.url, "http://")) {
    co_return tl::unexpected(HttpError{HttpError::Kind::Build, "the URL is not an http or https URL"});
  }
  if (config_->https_only && !https) {
    co_return tl::unexpected(HttpError{HttpError::Kind::Build, "the URL is not an https URL"});
  }
  // Request headers replace default headers of the same name.
  std::vector<Header> headers;
  // A default header is dropped when the request carries a header of the same name in any case.
  // The request's own headers follow the kept defaults.
  for (const auto& d : config_->default_headers) {
    bool replaced = std::any_of(request.headers.begin(), request.headers.end(),
                                [&](const Header& h) { return equals_ignoring_case(h.first, d.first); });
    if (!replaced) headers.push_back(d);
  }
  headers.insert(headers.end(), request.headers.begin(), request.headers.end());
  // The merged list is checked because request headers were not checked when the client was
  // created.
  for (const auto& h : headers) {
    if (auto ok = check_header(h); !ok) co_return tl::unexpected(ok.error());
  }

  auto started = engine_->get();
  // An engine that fails to start is reported as a Build error carrying its message.
  if (!started) co_return tl::unexpected(HttpError{HttpError::Kind::Build, started.error()});
  std::shared_ptr<detail::Engine> engine = std::move(*started);
  const CurlLibrary& curl = engine->curl();
  // The Transfer is shared by send, the transfer handle and the engine, and its raw pointer is
  // what the callbacks receive.
  auto t = std::make_shared<Transfer>(engine->executor());
  t->https = https;
  t->curl = &curl;
  t->easy = curl.easy_init();
  if (!t->easy) co_return tl::unexpected(HttpError{HttpError::Kind::Other, "libcurl could not make a request"});
  CURL* e = t->easy;
  curl.easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // libcurl is limited to the same schemes that send accepted, so https_only also holds inside
  // libcurl.
  curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, config_->https_only ? "https" : "http,https");
  if (config_->ca_file) curl.easy_setopt(e, CURLOPT_CAINFO, config_->ca_file->c_str());
  curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // NOSIGNAL keeps libcurl from using signals for its time-outs, which matters when it runs off
  // the main thread.
  curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // HTTP/2 is negotiated over TLS when the server offers it, while plain http stays on HTTP/1.1.
  curl.easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl.easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  // No CURLOPT_PIPEWAIT: a request never waits to learn whether another
  // request's connection multiplexes. Behind a server that answers HTTP/1.0
  // nothing settles that while the event stream's answer is open, and a
  // waiting request waits on with no time-out running. Requests that start
  // together may each open a connection; later ones reuse them (and share an
  // HTTP/2 connection once one is up).
  curl.easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  // A per-request timeout replaces the client's; the event stream passes a day-long one by
  // default.
  auto timeout = request.timeout.value_or(config_->request_timeout);
  curl.easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Records whether the connect timeout is shorter than the overall one, for example 10 s to
  // connect under a 30 s total.
  t->connect_limit_first = config_->connect_timeout < timeout;
  curl.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_->connect_timeout.count()));
  curl.easy_setopt(e, CURLOPT_USERAGENT, config_->user_agent.c_str());
  curl.easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_text);
  // PRIVATE stores the Transfer pointer on the easy handle, where CURLINFO_PRIVATE can read it
  // back.
  curl.easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl.easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl.easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_write);
  curl.easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  // The two limits are separate: the body limit counts the decoded bytes in on_write, and the wire
  // limit counts the bytes received before decoding, through on_progress and MAXFILESIZE.
  if (request.max_body_bytes) t->body_limit = *request.max_body_bytes;
  if (request.max_wire_bytes) {
    t->wire_limit = *request.max_wire_bytes;
    curl.easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->wire_limit));
    // The progress callback runs only with NOPROGRESS off, so this is turned on only when there is
    // a wire limit.
    curl.easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl.easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
  }

  // Checked before set_body, which moves the body's contents out of the request.
  bool multipart = std::holds_alternative<Multipart>(request.body);
  bool has_type = std::any_of(headers.begin(), headers.end(),
                              [](const Header& h) { return equals_ignoring_case(h.first, "Content-Type"); });
  if (auto ok = set_body(*t, request.method, request.body); !ok) {
    // When a multipart part is rejected, the handles made so far are released before returning.
    detail::release_handles(*t);
    co_return tl::unexpected(ok.error());
  }
  for (const auto& [name, value] : headers) {
    // Each header becomes one line in libcurl's list, which is kept in the Transfer.
    std::string line = value.empty() ? name + ";" : name + ": " + value;  // "Name;" sends an empty value
    t->header_list = curl.slist_append(t->header_list, line.c_str());
  }
  // No "Expect: 100-continue" round trip, and no form content type that the
  // caller did not ask for.
  t->header_list = curl.slist_append(t->header_list, "Expect:");
  // (libcurl gives a POST without a body a form content type as well.)
  if (!multipart && !has_type) t->header_list = curl.slist_append(t->header_list, "Content-Type:");
  // The list is set after the "Expect:" and "Content-Type:" lines were added, since those blank
  // out libcurl's own versions.
  curl.easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

  // The handle is passed into the Response, which then carries the running transfer.
  auto handle = std::make_unique<detail::TransferHandle>(engine, t);
  engine->start(t);
  for (;;) {
    {
      std::unique_lock lock(t->mutex);
      // Headers done is checked before done, so a transfer that already finished with a full
      // answer still yields a Response. The headers are copied while the lock is held.
      if (t->headers_done) {
        int status = t->status;
        auto got = t->headers;
        lock.unlock();
        Response response(status, std::move(got), std::move(handle));
        if (request.max_body_bytes) response.body_limit_ = *request.max_body_bytes;
        co_return response;
      }
      if (t->done) {
        // A transfer that ended before any final headers returns its recorded error, or a generic
        // one when none was set.
        co_return tl::unexpected(t->error.value_or(HttpError{HttpError::Kind::Other, "the server sent no answer"}));
      }
    }
    // Each callback's notify wakes this loop to look again, and the state is read under the mutex
    // so no update is seen half made.
    co_await t->signal.wait();
  }
}

}  // namespace quillet::http
