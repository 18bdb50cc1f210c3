#pragma once
// One step of keeping one library in step with the server: pull one page of
// changes (the full download while it runs, then the change feed), push at
// most one queued local change, let the host fetch a few media files, refresh
// the plugin catalogues and the schemas the notes use, and mark the library
// complete. Answers whether another cycle should follow at once.
#include "api/client.h"
#include "api/models/outbox.h"
#include "store/store.h"
#include "sync/host.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillet::sync {

// What the media module contributes to a cycle. Either may be left empty: no
// upload step (the change is pushed as it stands) or no stored values to
// search for plugin pins beyond the cached notes' own.
struct MediaHooks {
  // Uploads the local media files that the change references and rewrites
  // its keys; on an error the change is left as it was.
  std::function<api::Task<api::ApiResult<void>>(std::shared_ptr<store::Store>, api::ApiClient,
                                                api::models::Mutation&)>
      prepare;
  // The stored notes and history entries that may name a plugin, as JSON.
  std::function<store::Result<std::vector<json::Value>>(store::Store&)> stored_values;
};

using Pins = std::set<std::pair<std::string, int32_t>>;

api::Task<api::ApiResult<bool>> cycle(std::shared_ptr<store::Store> store, api::ApiClient client, SyncHost& host,
                                      const MediaHooks& media = {});

// Refuses a page (or a push's answer) with more changes than one step applies.
api::ApiResult<void> check_page_size(const json::Value& events);

// The transport error "local storage: {}".
api::ApiError disk(const store::StoreError& error);

// Event helpers: a payload that cannot be made JSON is dropped.
void emit_applied(SyncHost& host, const store::AppliedChanges& applied);
void emit_json(SyncHost& host, std::string_view name, const json::Value& payload);
void emit_text(SyncHost& host, std::string_view name, std::string_view text);
void emit_status(SyncHost& host, const api::models::SyncStatus& status);

// Adds every (userPluginId, userPluginRevision) pair found anywhere in the value.
void collect_pins(const json::Value& value, Pins& pins);

}  // namespace quillet::sync
