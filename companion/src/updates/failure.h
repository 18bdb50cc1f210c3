#pragma once
// How update work fails as the pages see it: the error a command rejects with
// (always internal) and, when known, the kind of failure ("offline",
// "server", "signature"); and a download's progress.
#include "commands/error.h"
#include "updates/error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::updates {

struct Failure {
  error::IpcError error;
  std::optional<std::string> reason;

  static Failure of(std::string message, std::optional<std::string_view> reason = std::nullopt) {
    return {error::IpcError::internal(std::move(message)),
            reason ? std::optional<std::string>(*reason) : std::nullopt};
  }
  static Failure from_update_error(const UpdateError& e) { return of(e.display(), e.reason()); }
};

// Bytes received so far and the announced total, when there is one.
struct Progress {
  uint64_t bytes = 0;
  std::optional<uint64_t> total;
};
using ProgressFn = std::function<void(Progress)>;

}  // namespace quillet::updates
