/*
 * Reads a pending diagnostic envelope, requiring each of its four keys under the same snake-case
 * names that write_to emits.
 */
#include "meeting/pending.h"

namespace quillet::meeting::telemetry {

json::Status Pending::read_node(const json::Node& node, Pending& out) {
  using json::required;
  return json::read_fields(node, json::StructShape{"Pending"}, required("owner", out.owner),
                           required("base_url", out.base_url), required("platform", out.platform),
                           required("event", out.event));
}

}  // namespace quillet::meeting::telemetry
