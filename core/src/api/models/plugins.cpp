/*
 * Reads the three plugin records by pairing each key with its member. The write_to templates in
 * plugins.h write every member back.
 */
#include "api/models/plugins.h"

namespace quillet::api::models {

using json::field;
using json::required;

json::Status PluginInfo::read_node(const json::Node& node, PluginInfo& out) {
  // id and name must be present; description, enabled and system may be left out.
  return json::read_fields(node, json::StructShape{"PluginInfo"}, required("id", out.id),
                           required("name", out.name), field("description", out.description),
                           field("enabled", out.enabled), field("system", out.system));
}

json::Status UserPlugin::read_node(const json::Node& node, UserPlugin& out) {
  return json::read_fields(node, json::StructShape{"UserPlugin"}, required("id", out.id),
                           required("slug", out.slug), required("manifestYaml", out.manifest_yaml),
                           field("enabled", out.enabled), field("createdAt", out.created_at),
                           field("updatedAt", out.updated_at));
}

json::Status PluginRevision::read_node(const json::Node& node, PluginRevision& out) {
  // Unlike UserPlugin, only manifestYaml is required here. pluginId, slug and createdAt may be
  // missing, and the revision may come under either of its two keys.
  return json::read_fields(node, json::StructShape{"PluginRevision"},
                           field("pluginId", out.plugin_id), field("slug", out.slug),
                           json::also_as("rev", field("revision", out.revision)),
                           required("manifestYaml", out.manifest_yaml),
                           field("createdAt", out.created_at));
}

}  // namespace quillet::api::models
