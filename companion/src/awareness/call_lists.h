#pragma once
// Lists of call applications for the call watch.
#include "json/value.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quillet::calls {

// The display names of the call applications the bundle identifiers belong
// to, ascending by bytes, each once; identifiers of no call application are dropped.
std::set<std::string> call_names(const std::vector<std::string>& bundles);
// The text elements of a JSON array, in order; anything else gives nothing.
std::vector<std::string> input_apps(const json::Value& apps);
// Names holding the microphone now that were not offered yet, ascending.
template <typename Holder>
std::vector<std::string> new_offers(const std::map<std::string, Holder>& holding, const std::set<std::string>& offered) {
  std::vector<std::string> names;
  for (const auto& [name, holder] : holding) {
    if (!offered.contains(name)) names.push_back(name);
  }
  return names;
}

}  // namespace quillet::calls
