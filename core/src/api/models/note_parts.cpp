/*
 * Reads each note-part record from a JSON node by pairing keys with members. Every required key
 * fills a plain string member that write_to always emits, and every plain field fills an optional
 * member.
 */
#include "api/models/note_parts.h"

namespace quillet::api::models {

using json::field;
using json::required;

json::Status Link::read_node(const json::Node& node, Link& out) {
  return json::read_fields(node, {"Link"}, required("url", out.url), field("title", out.title),
                           field("archivedAt", out.archived_at));
}

json::Status Image::read_node(const json::Node& node, Image& out) {
  return json::read_fields(node, {"Image"}, required("key", out.key),
                           field("originalKey", out.original_key), field("width", out.width),
                           field("height", out.height));
}

// MediaRef has Image's shape, with a required "src" added in front.
json::Status MediaRef::read_node(const json::Node& node, MediaRef& out) {
  return json::read_fields(node, {"MediaRef"}, required("src", out.src), required("key", out.key),
                           field("originalKey", out.original_key), field("width", out.width),
                           field("height", out.height));
}

json::Status DocRef::read_node(const json::Node& node, DocRef& out) {
  // A DocRef has no optional part: both of its keys are required.
  return json::read_fields(node, {"DocRef"}, required("src", out.src),
                           required("noteId", out.note_id));
}

json::Status NoteRef::read_node(const json::Node& node, NoteRef& out) {
  return json::read_fields(node, {"NoteRef"}, required("slug", out.slug),
                           required("noteId", out.note_id), field("label", out.label));
}

}  // namespace quillet::api::models
