/*
 * Maps the change feed's JSON objects onto its three records. In a change only seq and noteId are
 * required, in a hello only seq, and a conflict body needs no key at all.
 */
#include "api/models/change_feed.h"

namespace quillet::api::models {

using json::field;
using json::required;

json::Status NoteChange::read_node(const json::Node& node, NoteChange& out) {
  return json::read_fields(node, json::StructShape{"NoteChange"}, required("seq", out.seq),
                           required("noteId", out.note_id), field("version", out.version),
                           field("noteType", out.note_type), field("purged", out.purged),
                           field("deleted", out.deleted), field("derived", out.derived),
                           field("sameFacets", out.same_facets));
}

json::Status Hello::read_node(const json::Node& node, Hello& out) {
  return json::read_fields(node, json::StructShape{"Hello"}, required("seq", out.seq));
}

json::Status ConflictBody::read_node(const json::Node& node, ConflictBody& out) {
  return json::read_fields(node, json::StructShape{"ConflictBody"},
                           json::positional(field("note", out.note)));
}

}  // namespace quillet::api::models
