/*
 * Implements the Note reader and the folded check. read_node lists the keys in the same order
 * write_to emits them and builds a key index over that list once. It then hands both to
 * json::read_struct together with out.extra.
 */
#include "api/models/note.h"

namespace quillet::api::models {

using json::field;
using json::required;

bool Note::is_folded() const {
  auto it = extra.find("folded");
  // A "folded" given as the text "true" or as the number 1 counts as not folded, because only a
  // JSON boolean is read.
  return it != extra.end() && it->second.is_boolean() && it->second.get<bool>();
}

template <typename N>
json::Status Note::read_node(const N& node, Note& out) {
  // Required keys are checked in the order id, createdAt, updatedAt, activityAt,
  // which is also their order here.
  json::Field fields[] = {
      field("localRevision", out.local_revision), required("id", out.id), field("type", out.type),
      field("data", out.data), field("userPluginId", out.user_plugin_id),
      field("userPluginRevision", out.user_plugin_revision), field("text", out.text),
      field("title", out.title), field("tags", out.tags), field("links", out.links),
      field("images", out.images), field("mediaRefs", out.media_refs),
      field("docRefs", out.doc_refs), field("topicRefs", out.topic_refs),
      field("linkSlug", out.link_slug), field("noteRefs", out.note_refs),
      field("derivedFrom", out.derived_from), field("relatesTo", out.relates_to),
      field("topicOrder", out.topic_order), required("createdAt", out.created_at),
      required("updatedAt", out.updated_at), required("activityAt", out.activity_at),
      field("deletedAt", out.deleted_at), field("version", out.version),
      field("clientId", out.client_id), field("isTranslation", out.is_translation),
      field("partial", out.partial), field("isShared", out.is_shared),
      field("hotkey", out.hotkey), field("aiExcluded", out.ai_excluded)};
  // Notes come by the thousand: their thirty keys are found through a table.
  static const json::FieldIndex index(fields);
  return json::read_struct(node, json::StructShape{"Note", /*array_form*/ false, &out.extra, &index}, fields);
}

// These are explicit instantiations. The template body lives in this file, so json::Node and
// json::Value are the only node types callers can read a Note from; any other type fails to link.
template json::Status Note::read_node(const json::Node& node, Note& out);
template json::Status Note::read_node(const json::Value& node, Note& out);

}  // namespace quillet::api::models
