/*
 * Maps a media key to its file in the library's media folder, accepting only valid keys of the
 * library's own media owner.
 */
#include "media/library_files.h"

#include "media/keys.h"

namespace quillet::media {

std::optional<std::filesystem::path> permanent_path(store::Store& store, std::string_view key) {
  if (!is_media_key(key)) return std::nullopt;
  auto owner = store.media_owner();
  // The owner lookup and its value must both be present, and the key's owner part must equal that
  // owner exactly.
  if (!owner || !*owner || key_owner(key) != **owner) return std::nullopt;
  return std::filesystem::path(store.library_dir()) / std::string(key);
}

}  // namespace quillet::media
