/*
 * Adapts Updater to the Source interface. configured_source wraps this build's UpdateConfig, or
 * gives none when there is no configuration, and each check or download makes a fresh Updater with
 * this program's version through make, turning every UpdateError into a Failure.
 */
#include "updates/source.h"

#include "runtime/coroutine_warnings.h"
#include "app/state.h"
#include "updates/config.h"
#include "updates/updater.h"

namespace quillet::updates {
namespace {

// An updater is made for every check and download, from the build's
// configuration; one that cannot be made fails that operation.
class ConfiguredSource final : public Source {
 public:
  ConfiguredSource(asio::any_io_executor executor, UpdateConfig config)
      : executor_(std::move(executor)), config_(std::move(config)) {}

  runtime::Task<tl::expected<std::optional<Release>, Failure>> check() override {
    auto updater = make();
    if (!updater) co_return tl::unexpected(Failure::from_update_error(updater.error()));
    auto found = co_await updater->check();
    if (!found) co_return tl::unexpected(Failure::from_update_error(found.error()));
    co_return std::move(*found);
  }

  runtime::Task<tl::expected<std::string, Failure>> download(Release release, ProgressFn progress) override {
    auto updater = make();
    if (!updater) co_return tl::unexpected(Failure::from_update_error(updater.error()));
    uint64_t received = 0;
    // The updater reports each piece's size and the lambda sums them, so progress gets the running
    // total: pieces of 4 and 6 KiB report 4 and then 10 KiB, with the total as the updater
    // announced it.
    auto bytes = co_await updater->download(release, [&](uint64_t piece, std::optional<uint64_t> total) {
      received += piece;
      if (progress) progress(Progress{received, total});
    });
    if (!bytes) co_return tl::unexpected(Failure::from_update_error(bytes.error()));
    co_return std::move(*bytes);
  }

 private:
  tl::expected<Updater, UpdateError> make() const {
    UpdaterOptions options;
    options.current_version = state::kAppVersion;
    // A new Updater per call means a failure to make one fails only this operation.
    return Updater::create(executor_, config_, std::move(options));
  }

  asio::any_io_executor executor_;
  UpdateConfig config_;
};

}  // namespace

std::shared_ptr<Source> configured_source(asio::any_io_executor executor) {
  auto config = configured();
  // A build without update configuration gives a null source, which callers must check.
  if (!config) return nullptr;
  return std::make_shared<ConfiguredSource>(std::move(executor), std::move(*config));
}

}  // namespace quillet::updates
