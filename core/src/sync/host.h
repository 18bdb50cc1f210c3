#pragma once
// How the sync cycle reports: events by name with a JSON payload, and the
// media prefetch that only the program (which owns the media cache) can do.
#include "api/client.h"
#include "json/value.h"

#include <string_view>

namespace quillet::store {
class Store;
}

namespace quillet::sync {

class SyncHost {
 public:
  virtual ~SyncHost() = default;
  // "note-updated", "note-removed", "note-changed", "ai-proposals-changed",
  // "note-id-changed", "op-acked", "sync-status"; delivered synchronously.
  virtual void event(std::string_view name, const json::Value& payload) = 0;
  // Fetches a few missing media files of the library; true when more are left.
  virtual api::Task<api::ApiResult<bool>> prefetch_media(store::Store& store) = 0;
};

}  // namespace quillet::sync
