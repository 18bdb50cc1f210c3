#pragma once
// The application's own cache of server media files: one tree per server and
// signed-in user, APPDATA/media/SERVER/USER/KEY, without eviction. Files land
// through a temporary name next to their real name, so the cache never holds
// part of a file under a real name. Keys the server refuses are remembered
// for the signed-in user for the rest of the run and not asked for again.
#include "api/client.h"
#include "base/named_lock.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace quillet::media {

class Media {
 public:
  // `app_data`: the application data folder; `libraries_root`: its
  // libraries/SERVER folder, whose last component names the cache's server
  // folder (none when it is not a plain name).
  Media(const std::filesystem::path& app_data, const std::filesystem::path& libraries_root);

  const std::filesystem::path& root() const { return root_; }
  // The cache file of a key for that signed-in user (the key is checked by the caller).
  std::filesystem::path cache_path(std::string_view owner, std::string_view key) const;

  // Whether the server refused the key while this user was signed in. Asked
  // for another user, the earlier user's refusals are forgotten.
  bool refused(std::string_view owner, std::string_view key) const;
  // Remembers a refusal; a refusal heard for another user forgets the earlier ones.
  void refuse(std::string_view owner, std::string_view key);

  std::uint64_t cached_bytes() const { return cached_bytes_.load(); }
  void add_cached(std::uint64_t bytes) { cached_bytes_.fetch_add(bytes); }
  // Measures the cache once per run (later calls wait for the first).
  void measure_once();

 private:
  struct Refused {
    std::string owner;
    std::set<std::string, std::less<>> keys;
  };
  std::filesystem::path root_;
  mutable base::NamedMutex<Refused> refused_{"media lock"};
  std::atomic<std::uint64_t> cached_bytes_{0};
  std::once_flag measured_;
};

// Total size of every file below a folder (links counted as themselves); 0
// for what cannot be listed.
std::uint64_t dir_size(const std::filesystem::path& folder);

// The client for a key's files: the user's own files without a workspace,
// a workspace's files with the workspace header of the key's owner.
api::ApiClient client_for(const api::ApiClient& app_client, std::string_view owner, std::string_view key);

// What a download into the cache came to.
enum class Cached { Stored, Refused };

// Downloads a key into the cache. A 404 or another 4xx that is no error of
// its own kind (401, 402, 409, 429) is a refusal: remembered, and answered
// Refused. A file that cannot be stored is a "local file: " Transport error
// (logged "media not kept: KEY"); no part of it stays behind.
api::Task<api::ApiResult<Cached>> cache_remote(Media& media, std::string owner, api::ApiClient client,
                                               std::string key);

}  // namespace quillet::media
