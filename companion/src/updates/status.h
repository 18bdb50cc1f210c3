#pragma once
// The state of the application updates as the pages see it. Written only;
// every key always, absent values as null.
#include "json/codec.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillet::updates {

struct UpdateStatus {
  bool configured = false;  // an update endpoint and its public key exist
  uint64_t sequence = 0;    // +1 with every change of phase
  std::string phase;        // "checking", "available", "current", "downloading", ...
  std::optional<std::string> version;
  std::optional<std::string> notes;
  uint64_t bytes = 0;
  std::optional<uint64_t> total;
  std::string current;
  std::optional<std::string> failed_at;  // "check" or "install"
  std::optional<std::string> reason;     // "offline", "server" or "signature"

  template <typename W>
  void write_to(W& w) const {
    using json::member;
    w.begin_object();
    member(w, "configured", configured);
    member(w, "sequence", sequence);
    member(w, "phase", phase);
    member(w, "version", version);
    member(w, "notes", notes);
    member(w, "bytes", bytes);
    member(w, "total", total);
    member(w, "current", current);
    member(w, "failedAt", failed_at);
    member(w, "reason", reason);
    w.end_object();
  }
  std::string to_json() const { return json::record_to_text(*this).value(); }
  json::Value to_value() const { return json::record_to_value(*this).value(); }
};

}  // namespace quillet::updates
