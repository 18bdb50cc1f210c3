/*
 * Reads a Mutation. operationId, noteId and kind must be present. base and note are optional and
 * wrapped in positional. purge and localHistory are optional.
 */
#include "api/models/outbox.h"

namespace quillet::api::models {

json::Status Mutation::read_node(const json::Node& node, Mutation& out) {
  using json::field;
  using json::positional;
  using json::required;
  return json::read_fields(node, json::StructShape{"Mutation"},
                           required("operationId", out.operation_id),
                           required("noteId", out.note_id), required("kind", out.kind),
                           positional(field("base", out.base)),
                           positional(field("note", out.note)), field("purge", out.purge),
                           field("localHistory", out.local_history));
}

}  // namespace quillet::api::models
