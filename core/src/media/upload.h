#pragma once
// Media upload before a push: every local media file that a queued change
// refers to is sent to the server first (drawing scenes before ordinary
// files), the server's answer is kept in the file's blob record, the server's
// files are fetched into the library's media folder, and the change is
// rewritten to name the server's keys. A file is uploaded once: later
// preparations find the answer in its blob record and only rewrite.
#include "api/client.h"
#include "api/models/outbox.h"
#include "store/store.h"
#include "sync/cycle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillet::media {

// One progress report for one ordinary file.
struct MediaUploadProgress {
  std::string owner;  // the library's owner_user_id
  std::string key;
  std::string phase;  // "uploading", "processing", "complete", "failed"
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
  bool retry = false;  // with "failed": whether another attempt may succeed
};

// Callable from any thread.
using UploadProgress = std::function<void(MediaUploadProgress)>;
// Told which step the preparation is in ("prepare_media", "read_local_media",
// "upload_media", "cache_remote_media").
using StepLabel = std::function<void(std::string_view)>;

// Uploads what `mutation` needs and rewrites it; on an error the mutation is
// left as it was. Upload answers 4xx other than 401 and 429 are Server errors
// with their status; this machine's file problems are Transport errors
// beginning "local file: ".
api::Task<api::ApiResult<void>> prepare_mutation_with_progress(std::shared_ptr<store::Store> store,
                                                               const api::ApiClient& client,
                                                               api::models::Mutation& mutation,
                                                               std::shared_ptr<const UploadProgress> progress,
                                                               const StepLabel& label = {});

// False exactly when the key's blob record marks a drawing scene; the sort
// key of the upload order (false first).
bool excalidraw_first_key(store::Store& store, std::string_view key);

// The media module's part of every sync cycle: the upload before each push
// (its progress reports are dropped: no page shows them) and the stored notes
// and history entries in which the cycle looks for plugin references.
sync::MediaHooks sync_hooks();

}  // namespace quillet::media
