#pragma once
// Looks for a newer release in the update manifest and fetches its package,
// checked against the build's public key. Every request goes over https only,
// redirects included, with one time-out for each request (90 s by default).
//
//   auto updater = Updater::create(executor, *configured(), {.current_version = "0.9.3"});
//   auto found = co_await updater->check();        // a newer Release, or none
//   auto bytes = co_await updater->download(*release, on_piece);  // verified bytes
#include "http/client.h"
#include "runtime/runtime.h"
#include "updates/config.h"
#include "updates/error.h"
#include "updates/release.h"

#include <asio/any_io_executor.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillet::updates {

// The largest package accepted, and the largest manifest.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;
inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;

struct UpdaterOptions {
  std::string current_version;  // the running program's version
  std::chrono::milliseconds timeout{90'000};
  // The manifest's key for this machine; build_target() when none.
  std::optional<std::string> target;
  // Certificate authorities trusted instead of the system's (tests).
  std::optional<std::string> ca_file;
};

// Told after each piece of a download: its size and the announced total.
using DownloadProgress = std::function<void(std::uint64_t piece_bytes, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  // Fails when the running version is not a semantic version or the HTTP
  // client cannot start.
  static tl::expected<Updater, UpdateError> create(asio::any_io_executor executor, UpdateConfig config,
                                                   UpdaterOptions options);

  // The release the manifest offers when it is newer than the running
  // version; none when the server answers 204 or offers this version or an
  // older one. A release whose package is not on public https fails with
  // "update download must use public HTTPS".
  runtime::Task<tl::expected<std::optional<Release>, UpdateError>> check() const;

  // The release's package, whole, once its signature holds for the build's
  // key and the release's version.
  runtime::Task<tl::expected<std::string, UpdateError>> download(const Release& release,
                                                                DownloadProgress on_piece = {}) const;

 private:
  Updater(http::HttpClient client, UpdateConfig config, UpdaterOptions options)
      : client_(std::move(client)), config_(std::move(config)), options_(std::move(options)) {}

  http::HttpClient client_;
  UpdateConfig config_;
  UpdaterOptions options_;
};

}  // namespace quillet::updates
