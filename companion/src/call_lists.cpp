#include "call_lists.h"

namespace quillet::calls {

std::vector<std::string> input_apps(const json::Value& apps) {
  std::vector<std::string> names;
  if (!apps.is_array()) return names;
  for (const json::Value& app : apps) {
    if (app.is_string()) names.push_back(app.get<std::string>());
  }
  return names;
}

}  // namespace quillet::calls
