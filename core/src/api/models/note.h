#pragma once
// One note of a user's library, as the server sends it, the store keeps it and
// the pages receive it. Keys it does not know are kept in `extra` and written
// back right after "localRevision", so nothing the server sent is lost.
// A note has no array form.
#include "api/models/note_parts.h"
#include "base/date_time.h"
#include "json/codec.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillet::api::models {

struct Note {
  int64_t local_revision = 0;  // the store's change counter; 0 for a note from the server
  std::map<std::string, json::Value> extra;
  std::string id;
  std::optional<std::string> type;
  std::optional<json::Value> data;
  std::optional<std::string> user_plugin_id;
  std::optional<int32_t> user_plugin_revision;
  std::string text;
  std::optional<std::string> title;
  std::vector<std::string> tags;
  std::vector<Link> links;
  std::vector<Image> images;
  std::optional<std::vector<MediaRef>> media_refs;
  std::optional<std::vector<DocRef>> doc_refs;
  std::optional<std::vector<std::string>> topic_refs;
  std::optional<std::string> link_slug;
  std::optional<std::vector<NoteRef>> note_refs;
  std::optional<std::vector<std::string>> derived_from;
  std::optional<std::string> relates_to;
  double topic_order = 0;
  base::DateTime created_at;
  base::DateTime updated_at;
  base::DateTime activity_at;
  std::optional<base::DateTime> deleted_at;
  int64_t version = 0;
  std::optional<std::string> client_id;
  std::optional<bool> is_translation;
  std::optional<bool> partial;
  std::optional<bool> is_shared;
  std::optional<std::string> hotkey;
  std::optional<bool> ai_excluded;

  // True only when `extra` holds "folded" with the JSON value true.
  bool is_folded() const;

  // `node` is a json::Node, or a json::Value read without copying it first.
  template <typename N>
  static json::Status read_node(const N& node, Note& out);
  template <typename W>
  void write_to(W& w) const;
  QUILLET_JSON_RECORD(Note)
};

template <typename W>
void Note::write_to(W& w) const {
  using json::member;
  using json::member_if;
  w.begin_object();
  member(w, "localRevision", local_revision);
  for (const auto& [key, value] : extra) member(w, key, value);
  member(w, "id", id);
  member_if(w, "type", type);
  member_if(w, "data", data);
  member_if(w, "userPluginId", user_plugin_id);
  member_if(w, "userPluginRevision", user_plugin_revision);
  member(w, "text", text);
  member_if(w, "title", title);
  member(w, "tags", tags);
  member(w, "links", links);
  member(w, "images", images);
  member_if(w, "mediaRefs", media_refs);
  member_if(w, "docRefs", doc_refs);
  member_if(w, "topicRefs", topic_refs);
  member_if(w, "linkSlug", link_slug);
  member_if(w, "noteRefs", note_refs);
  member_if(w, "derivedFrom", derived_from);
  member_if(w, "relatesTo", relates_to);
  member(w, "topicOrder", topic_order);
  member(w, "createdAt", created_at);
  member(w, "updatedAt", updated_at);
  member(w, "activityAt", activity_at);
  member_if(w, "deletedAt", deleted_at);
  member(w, "version", version);
  member_if(w, "clientId", client_id);
  member_if(w, "isTranslation", is_translation);
  member_if(w, "partial", partial);
  member_if(w, "isShared", is_shared);
  member_if(w, "hotkey", hotkey);
  member_if(w, "aiExcluded", ai_excluded);
  w.end_object();
}

}  // namespace quillet::api::models
