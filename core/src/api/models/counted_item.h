#pragma once
// A name with how often it was counted and when last: tag and topic counts.
#include "base/date_time.h"
#include "json/codec.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillet::api::models {

struct CountedItem {
  std::string name;
  int64_t count = 0;
  std::optional<base::DateTime> last_at;

  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "name", name);
    json::member(w, "count", count);
    json::member_if(w, "lastAt", last_at);
    w.end_object();
  }
  json::Result<json::Value> to_value() const { return json::record_to_value(*this); }
};

}  // namespace quillet::api::models
