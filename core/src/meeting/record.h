#pragma once
// The saved state of one recorded meeting: one file per meeting in the journal.
// Times are RFC 3339 texts that this record carries without parsing. Always
// written pretty, with every key, absent values as null.
#include "json/codec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::meeting {

// What this program writes as a record's platform.
inline constexpr std::string_view kPlatform = "linux";

struct Record {
  std::string platform;
  bool capture_failed = false;
  std::string client_id;  // "meeting-" + UUID; also the stem of the meeting's journal files
  std::string recognition_mode;  // "local" or "cloud"
  std::optional<std::string> cloud_error;
  std::string owner;
  std::optional<std::string> base_url;  // absent: the built-in server
  std::optional<std::string> note_id;
  std::string started_at;
  int32_t offset_sec = 0;
  std::optional<std::string> ended_at;
  std::optional<int64_t> duration_sec;
  uint64_t sent = 0;
  uint64_t skipped = 0;
  bool finished = false;
  bool uploaded = false;
  bool note_gone = false;
  uint32_t failures = 0;
  std::optional<std::string> retry_after;
  std::optional<json::Value> pending_create;  // never holds null: null reads as absent
  bool pending_check = false;
  std::optional<json::Value> pending_mark;

  static json::Status read_node(const json::Node& node, Record& out);
  static json::Result<Record> from_json(std::string_view text) {
    return json::read_text<Record>(text);
  }
  // The pretty text of the journal file.
  std::string to_json() const;

  template <typename W>
  void write_to(W& w) const {
    using json::member;
    w.begin_object();
    member(w, "platform", platform);
    member(w, "captureFailed", capture_failed);
    member(w, "clientId", client_id);
    member(w, "recognitionMode", recognition_mode);
    member(w, "cloudError", cloud_error);
    member(w, "owner", owner);
    member(w, "baseUrl", base_url);
    member(w, "noteId", note_id);
    member(w, "startedAt", started_at);
    member(w, "offsetSec", offset_sec);
    member(w, "endedAt", ended_at);
    member(w, "durationSec", duration_sec);
    member(w, "sent", sent);
    member(w, "skipped", skipped);
    member(w, "finished", finished);
    member(w, "uploaded", uploaded);
    member(w, "noteGone", note_gone);
    member(w, "failures", failures);
    member(w, "retryAfter", retry_after);
    member(w, "pendingCreate", pending_create);
    member(w, "pendingCheck", pending_check);
    member(w, "pendingMark", pending_mark);
    w.end_object();
  }
};

}  // namespace quillet::meeting
