/*
 * Checks an update manifest for a release newer than the running version and downloads that
 * release's package, returning its bytes only after the minisign signature holds. create validates
 * the running version and builds an https-only HTTP client. check and download then share that
 * client, the config's endpoint and public key, and the options. check yields the Release that
 * download takes, but download tests the package address again itself. Failures come back as
 * UpdateError kinds for transport, status, size, address and signature.
 */
#include "updates/updater.h"

#include "runtime/coroutine_warnings.h"
#include "updates/fetch.h"
#include "updates/minisign.h"
#include "updates/url.h"
#include "updates/version.h"

#include <charconv>

namespace quillet::updates {
namespace {

// Any 2xx counts as success; in check a 204 has already been handled before this test.
bool is_success(int status) { return status >= 200 && status < 300; }

// The error carries the status as text, so 503 becomes "503".
UpdateError status_error(int status) { return {UpdateError::Kind::Status, std::to_string(status)}; }

// Returns none when the header is absent, has anything after the digits ("12abc" stops from_chars
// early) or overflows uint64.
std::optional<std::uint64_t> announced_length(const http::Response& response) {
  auto text = response.header("Content-Length");
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

tl::expected<Updater, UpdateError> Updater::create(asio::any_io_executor executor, UpdateConfig config,
                                                   UpdaterOptions options) {
  // check later dereferences the parse of this version without testing it, so it must be valid
  // here.
  if (!Version::parse(options.current_version)) {
    return tl::unexpected(UpdateError{UpdateError::Kind::Manifest, "the running version is not a semantic version"});
  }
  http::ClientConfig client_config;
  client_config.user_agent = "quillet-companion/" + options.current_version + " (linux)";
  client_config.request_timeout = options.timeout;
  // The connect time-out is the request time-out capped at 10 s: 90 000 ms gives 10 000 ms, while
  // 5 000 ms stays 5 000 ms.
  client_config.connect_timeout = std::min(options.timeout, std::chrono::milliseconds(10'000));
  client_config.https_only = true;
  client_config.ca_file = options.ca_file;
  auto client = http::HttpClient::create(std::move(executor), std::move(client_config));
  if (!client) return tl::unexpected(UpdateError::from_http(client.error()));
  return Updater(std::move(*client), std::move(config), std::move(options));
}

runtime::Task<tl::expected<std::optional<Release>, UpdateError>> Updater::check() const {
  http::Request request;
  request.url = config_.endpoint;
  request.header("Accept", "application/json");
  // The manifest body is limited to kMaxManifestBytes, 1 MiB.
  request.max_body_bytes = kMaxManifestBytes;
  auto response = co_await fetch_following(client_, std::move(request));
  if (!response) co_return tl::unexpected(response.error());
  // A 204 means nothing is offered and is not an error.
  if (response->status() == 204) co_return std::nullopt;
  if (!is_success(response->status())) co_return tl::unexpected(status_error(response->status()));
  auto body = co_await response->read_all();
  if (!body) co_return tl::unexpected(UpdateError::from_http(body.error()));

  auto offered = manifest_version(*body);
  if (!offered) co_return tl::unexpected(offered.error());
  // An offered version equal to or older than the running one yields none; by the pre-release
  // rule, 1.0.0-rc.1 offered to a running 1.0.0 is older.
  if (*Version::parse(*offered) <= *Version::parse(options_.current_version)) co_return std::nullopt;

  // A target given in the options wins over build_target(); none from both fails with NoTarget.
  auto target = options_.target ? std::optional<std::string_view>(*options_.target) : build_target();
  if (!target) co_return tl::unexpected(UpdateError{UpdateError::Kind::NoTarget, "this processor"});
  auto release = read_release(std::move(*body), *target);
  if (!release) co_return tl::unexpected(release.error());
  // The release fails unless its package address parses and is https with a host and no user name
  // or password.
  auto download_url = parse_url(release->download_url);
  if (!download_url || !is_public_https(*download_url)) {
    co_return tl::unexpected(UpdateError{UpdateError::Kind::InsecureDownload, {}});
  }
  co_return std::move(*release);
}

runtime::Task<tl::expected<std::string, UpdateError>> Updater::download(const Release& release,
                                                                       DownloadProgress on_piece) const {
  // The same address rule is applied here, so a Release that did not come from check is held to it
  // too.
  auto download_url = parse_url(release.download_url);
  if (!download_url || !is_public_https(*download_url)) {
    co_return tl::unexpected(UpdateError{UpdateError::Kind::InsecureDownload, {}});
  }
  // The key is parsed before any request, so a bad configured key fails without downloading.
  auto key = minisign::parse_public_key(config_.public_key);
  if (!key) co_return tl::unexpected(UpdateError{UpdateError::Kind::Signature, key.error()});

  http::Request request;
  request.url = download_url->url;
  request.header("Accept", "application/octet-stream");
  // max_wire_bytes caps the transfer at kMaxPackageBytes, 1 GiB.
  request.max_wire_bytes = kMaxPackageBytes;
  auto response = co_await fetch_following(client_, std::move(request));
  if (!response) co_return tl::unexpected(response.error());
  if (!is_success(response->status())) co_return tl::unexpected(status_error(response->status()));
  auto total = announced_length(*response);
  // An announced length above the cap fails before any body is read.
  if (total && *total > kMaxPackageBytes) {
    co_return tl::unexpected(UpdateError{UpdateError::Kind::TooLarge, std::to_string(kMaxPackageBytes)});
  }

  std::string bytes;
  for (;;) {
    auto piece = co_await response->read_chunk();
    if (!piece) co_return tl::unexpected(UpdateError::from_http(piece.error()));
    // An empty piece marks the end of the body.
    if (!*piece) break;
    // The running size is tested before appending, so a body without Content-Length still stops at
    // the cap: holding 1 GiB minus 10 bytes, a 20-byte piece fails.
    if (bytes.size() + (*piece)->size() > kMaxPackageBytes) {
      co_return tl::unexpected(UpdateError{UpdateError::Kind::TooLarge, std::to_string(kMaxPackageBytes)});
    }
    bytes += **piece;
    // The callback gets this piece's size, not the running total, plus the announced total or
    // none.
    if (on_piece) on_piece((*piece)->size(), total);
  }

  // The signature is checked over the whole package and the release's version before any bytes are
  // returned.
  auto verified = minisign::verify(bytes, release.signature, *key, release.version);
  if (!verified) co_return tl::unexpected(UpdateError{UpdateError::Kind::Signature, verified.error()});
  co_return bytes;
}

}  // namespace quillet::updates
