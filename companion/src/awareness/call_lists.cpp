/*
 * Turns the recorder's microphone report into call names. `input_apps` keeps the text entries of
 * the "apps" array, and `call_names` maps them through `call_name` into a sorted set with no
 * duplicates.
 */
#include "awareness/call_lists.h"

#include "calls/call_apps.h"

namespace quillet::calls {

std::set<std::string> call_names(const std::vector<std::string>& bundles) {
  std::set<std::string> names;
  for (const std::string& bundle : bundles) {
    if (auto name = call_name(bundle)) names.emplace(*name);
  }
  return names;
}

std::vector<std::string> input_apps(const json::Value& apps) {
  std::vector<std::string> names;
  if (!apps.is_array()) return names;
  for (const json::Value& app : apps) {
    if (app.is_string()) names.push_back(app.get<std::string>());
  }
  return names;
}

}  // namespace quillet::calls
