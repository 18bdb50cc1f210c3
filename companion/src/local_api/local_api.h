#pragma once
// The local API: answers the pages' note, topic and tag requests from the
// workspace's note store, or declines them ("not handled") so that the caller
// forwards them to the server unchanged. Writes of single notes are recorded
// in the store and return an effect that the caller turns into page events and
// a wake of the library's sync.
#include "api/models/note.h"
#include "base/named_lock.h"
#include "json/value.h"
#include "local_api/reply.h"
#include "store/sqlite.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::store {
class Store;
}

namespace quillet::local_api {

using api::models::Note;

// What the caller must do after a reply.
struct LocalEffect {
  enum class Kind { None, Changed, Removed };
  Kind kind = Kind::None;
  std::optional<Note> note;  // Changed: the note as stored
  std::string removed_id;    // Removed

  static LocalEffect none() { return {}; }
  static LocalEffect changed(Note note) { return {Kind::Changed, std::move(note), {}}; }
  static LocalEffect removed(std::string id) { return {Kind::Removed, std::nullopt, std::move(id)}; }
};

using Answer = std::pair<LocalReply, LocalEffect>;
// No answer means "not handled": the request goes to the server.
using Handled = std::optional<Answer>;
// A store lock left poisoned fails the request with the lock's name.
using Outcome = tl::expected<Handled, base::LockError>;

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Answers `method` on `path` (beginning with "/", query included) from the store.
Outcome respond(store::Store& store, std::string_view method, std::string_view path, const json::Value& body,
                bool offline);

// A write to the topic or tag catalogue, which goes to the server first.
bool catalog_write(std::string_view method, std::string_view path);

// Reply builders shared by every route.
LocalReply refused(uint16_t status, std::string_view message);
LocalReply ok(const json::Value& value);
// The ending of a write: 200 with the stored note, or 500 "local storage".
Answer written(const store::Result<Note>& stored);

// 24 hexadecimal digits, or at least two bytes beginning with "n-".
bool valid_note_id(std::string_view text);
// Exactly 24 hexadecimal digits of either case: a server id.
bool valid_server_id(std::string_view text);

// Percent-decodes a path segment ("+" stays); invalid UTF-8 becomes U+FFFD.
std::string decode_segment(std::string_view segment);
// application/x-www-form-urlencoded pairs, in order, duplicates kept.
QueryPairs query_pairs(std::string_view query);
bool purge_requested(const QueryPairs& pairs);

// A note as the pages see it: local version, no server-only keys, and for
// list rows with `preview` a shortened text and image list.
json::Value note_preview(const Note& note, bool preview);

}  // namespace quillet::local_api
