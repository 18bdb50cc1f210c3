/*
 * Keeps server media files under app_data/media, in a folder named after the libraries folder,
 * then per owner and key. Downloads go to a temporary sibling name handed to download_file. A 404,
 * or a 4xx of the Server kind, is remembered per signed-in owner in a named mutex, and switching
 * owner clears the remembered keys. The byte total is set once by walking the tree in measure_once
 * and grows by each stored file's size.
 */
#include "media/cache.h"

#include "base/log.h"
#include "media/download.h"
#include "media/keys.h"
#include "store/ids.h"

#include <cstdio>
#include <cstdlib>

namespace quillet::media {
namespace {

constexpr const char* kTarget = "quillet_companion_lib::media";

using base::must;

// Only the last component is used: "/data/libraries/main" gives "main". An empty name, ".", ".."
// or a path with a trailing separator gives none, and the root stays app_data/media.
std::filesystem::path server_folder(const std::filesystem::path& libraries_root) {
  std::filesystem::path last = libraries_root.filename();
  if (last.empty() || last == "." || last == "..") return {};
  return last;
}

// The cache file's name while it downloads: its extension replaced by
// "part-" and a fresh UUID (photo.png: photo.part-UUID).
std::filesystem::path temp_name(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  // The temporary file sits in the same folder as its target. A key without an extension gets the
  // suffix appended.
  temp.replace_extension(".part-" + store::ids::uuid_v4());
  return temp;
}

// Errors of other kinds, even with a 4xx status, are not refusals.
bool is_refusal(const api::ApiError& error) {
  if (error.kind == api::ApiError::Kind::NotFound) return true;
  return error.kind == api::ApiError::Kind::Server && error.status >= 400 && error.status <= 499;
}

}  // namespace

Media::Media(const std::filesystem::path& app_data, const std::filesystem::path& libraries_root)
    : root_(app_data / "media") {
  if (auto server = server_folder(libraries_root); !server.empty()) root_ /= server;
}

std::filesystem::path Media::cache_path(std::string_view owner, std::string_view key) const {
  return root_ / std::string(owner) / std::string(key);
}

// The refusals of the signed-in user; those of an earlier user are forgotten.
template <typename Guard>
void follow_owner(Guard& held, std::string_view owner) {
  // Called with the lock held. Whenever a different owner is seen, every remembered key is
  // dropped, so alternating users lose each other's refusals.
  if (held->owner == owner) return;
  held->owner = std::string(owner);
  held->keys.clear();
}

bool Media::refused(std::string_view owner, std::string_view key) const {
  auto held = must(refused_.lock());
  follow_owner(held, owner);
  return held->keys.find(key) != held->keys.end();
}

void Media::refuse(std::string_view owner, std::string_view key) {
  auto held = must(refused_.lock());
  follow_owner(held, owner);
  held->keys.emplace(key);
}

void Media::measure_once() {
  // Concurrent callers block until the first walk finishes, and later calls do nothing.
  std::call_once(measured_, [this] { cached_bytes_.store(dir_size(root_)); });
}

std::uint64_t dir_size(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (const auto& entry : it) {
    std::error_code status_error;
    // symlink_status keeps links from being followed, so a linked folder is not walked. Entries
    // whose status or size cannot be read are skipped.
    auto status = entry.symlink_status(status_error);
    if (status_error) continue;
    if (std::filesystem::is_directory(status)) {
      total += dir_size(entry.path());
    } else if (std::filesystem::is_regular_file(status)) {
      std::error_code size_error;
      auto size = entry.file_size(size_error);
      if (!size_error) total += size;
    }
  }
  return total;
}

api::ApiClient client_for(const api::ApiClient& app_client, std::string_view owner, std::string_view key) {
  std::string_view key_owner = media::key_owner(key);
  // A key owned by the signed-in user uses no workspace; any other owner's key uses that owner's
  // workspace.
  if (key_owner == owner) return app_client.snapshot_in(std::nullopt);
  return app_client.snapshot_in(std::string(key_owner));
}

api::Task<api::ApiResult<Cached>> cache_remote(Media& media, std::string owner, api::ApiClient client,
                                               std::string key) {
  auto path = media.cache_path(owner, key);
  auto fetched = co_await download_file(client, key, path, temp_name(path));
  if (!fetched) {
    if (is_refusal(fetched.error())) {
      media.refuse(owner, key);
      // A refusal is a successful result, Cached::Refused, not an error.
      co_return Cached::Refused;
    }
    if (is_local_file_error(fetched.error())) QLOG_WARN(kTarget, "media not kept: {}", key);
    co_return tl::unexpected(fetched.error());
  }
  // The byte total grows only after a download succeeds, by the fetched size.
  media.add_cached(fetched->size);
  co_return Cached::Stored;
}

}  // namespace quillet::media
