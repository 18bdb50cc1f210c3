#pragma once
// The answer of a local API call to a page: an HTTP status and a body.
#include "json/codec.h"

#include <cstdint>
#include <string>

namespace quillet::local_api {

struct LocalReply {
  uint16_t status = 200;
  json::Value body;

  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "status", static_cast<uint32_t>(status));
    json::member(w, "body", body);
    w.end_object();
  }
  std::string to_json() const { return json::record_to_text(*this).value(); }
  json::Value to_value() const { return json::record_to_value(*this).value(); }
};

}  // namespace quillet::local_api
