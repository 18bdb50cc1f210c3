#pragma once
// Plugins: the server's built-in catalogue, the user's own plugins and one
// revision of a user plugin's manifest. Stored as the compact text these
// writers make of what was read, so unknown keys are dropped and defaults
// written out.
#include "json/codec.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::api::models {

// A JSON array of the records' compact text forms, in list order.
template <typename T>
std::string list_to_json(const std::vector<T>& list) {
  std::string out;
  json::TextWriter w(out);
  json::put(w, list);
  return out;
}

struct PluginInfo {
  std::string id;
  std::string name;
  std::string description;
  bool enabled = false;
  bool system = false;

  static json::Status read_node(const json::Node& node, PluginInfo& out);
  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "id", id);
    json::member(w, "name", name);
    json::member(w, "description", description);
    json::member(w, "enabled", enabled);
    json::member(w, "system", system);
    w.end_object();
  }
  QUILLET_JSON_RECORD(PluginInfo)
  static json::Result<std::vector<PluginInfo>> list_from_json(std::string_view text) {
    return json::read_text<std::vector<PluginInfo>>(text);
  }
};

struct UserPlugin {
  std::string id;
  std::string slug;
  std::string manifest_yaml;  // carried unparsed
  bool enabled = false;
  std::string created_at;  // texts, not read as date-times
  std::string updated_at;

  static json::Status read_node(const json::Node& node, UserPlugin& out);
  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "id", id);
    json::member(w, "slug", slug);
    json::member(w, "manifestYaml", manifest_yaml);
    json::member(w, "enabled", enabled);
    json::member(w, "createdAt", created_at);
    json::member(w, "updatedAt", updated_at);
    w.end_object();
  }
  QUILLET_JSON_RECORD(UserPlugin)
  static json::Result<std::vector<UserPlugin>> list_from_json(std::string_view text) {
    return json::read_text<std::vector<UserPlugin>>(text);
  }
};

struct PluginRevision {
  std::string plugin_id;
  std::string slug;
  int32_t revision = 0;  // also read from the key "rev"; always written as "revision"
  std::string manifest_yaml;
  std::string created_at;

  static json::Status read_node(const json::Node& node, PluginRevision& out);
  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "pluginId", plugin_id);
    json::member(w, "slug", slug);
    json::member(w, "revision", revision);
    json::member(w, "manifestYaml", manifest_yaml);
    json::member(w, "createdAt", created_at);
    w.end_object();
  }
  QUILLET_JSON_RECORD(PluginRevision)
};

}  // namespace quillet::api::models
