/*
 * Points a note's uploaded local media at the server's copy: each key under the owner's local
 * prefix is looked up in blobs, and when its record's remote object holds a server media key of
 * the same owner, that object's metadata is attached and the key is rewritten.
 */
#include "store/media_alias.h"

#include "base/try.h"
#include "json/node.h"
#include "media/keys.h"
#include "store/media_owner.h"

#include <set>

namespace quillet::store::media_alias {

Result<bool> apply(Database& db, json::Value& note) {
  auto owner = TRY(media_owner_of(db));
  if (!owner) return false;
  const std::string local_prefix = *owner + "/local-";
  const std::string owner_prefix = *owner + "/";

  bool replaced = false;
  // A set, so a key the note names more than once is looked up once.
  std::set<std::string> keys;
  media::collect_keys(note, keys);
  for (const std::string& key : keys) {
    if (key.rfind(local_prefix, 0) != 0) continue;
    auto text = TRY(db.query_optional_text("SELECT json FROM blobs WHERE key=?1", key));
    if (!text) continue;
    auto record = json::parse_value(*text);
    if (!record || !record->is_object()) continue;
    auto remote = record->find("remote");
    if (remote == record->end() || !remote->is_object()) continue;
    auto remote_key = remote->find("key");
    if (remote_key == remote->end() || !remote_key->is_string()) continue;
    const std::string& server_key = remote_key->get_ref<const std::string&>();
    if (!media::is_media_key(server_key) || server_key.rfind(owner_prefix, 0) != 0) continue;
    media::attach_metadata(note, key, *remote);
    media::rewrite(note, key, server_key);
    replaced = true;
  }
  return replaced;
}

}  // namespace quillet::store::media_alias
