#pragma once
// Where releases come from: the manifest check, and the download that returns
// the package only once its signature holds. The program's source is this
// build's manifest address and key; tests put in their own.
#include "runtime/runtime.h"
#include "updates/failure.h"
#include "updates/release.h"

#include <asio/any_io_executor.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <optional>
#include <string>

namespace quillet::updates {

class Source {
 public:
  virtual ~Source() = default;
  // The newer release, or none when the manifest offers nothing newer.
  virtual runtime::Task<tl::expected<std::optional<Release>, Failure>> check() = 0;
  // The verified package bytes; `progress` after every piece received.
  virtual runtime::Task<tl::expected<std::string, Failure>> download(Release release, ProgressFn progress) = 0;
};

// This build's source; none when updates are not configured for this build.
std::shared_ptr<Source> configured_source(asio::any_io_executor executor);

}  // namespace quillet::updates
