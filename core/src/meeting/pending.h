#pragma once
// The envelope of one diagnostic event waiting to be sent to the server.
#include "json/codec.h"

#include <string>
#include <string_view>

namespace quillet::meeting::telemetry {

struct Pending {
  std::string owner;
  std::string base_url;
  std::string platform;  // the platform that produced the event ("linux" from this program)
  json::Value event;     // any JSON, null included

  static json::Status read_node(const json::Node& node, Pending& out);
  static json::Result<Pending> from_json(std::string_view text) {
    return json::read_text<Pending>(text);
  }
  std::string to_json() const { return json::record_to_text(*this).value(); }

  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "owner", owner);
    json::member(w, "base_url", base_url);
    json::member(w, "platform", platform);
    json::member(w, "event", event);
    w.end_object();
  }
};

}  // namespace quillet::meeting::telemetry
