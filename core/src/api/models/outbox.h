#pragma once
// The outbox's records: a Mutation is one local change of one note waiting to
// be sent; SyncStatus (with a SyncFailure per rejected change) is what the
// store reports about a library's sync.
#include "api/models/note.h"
#include "json/codec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet::api::models {

struct Mutation {
  std::string operation_id;
  std::string note_id;
  std::string kind;  // "create", "update", "delete", "restore"; other text is carried as is
  std::optional<json::Value> base;  // the note before the change
  std::optional<Note> note;         // the note after the change
  bool purge = false;
  std::vector<json::Value> local_history;

  static json::Status read_node(const json::Node& node, Mutation& out);
  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "operationId", operation_id);
    json::member(w, "noteId", note_id);
    json::member(w, "kind", kind);
    json::member(w, "base", base);  // absent: null
    json::member(w, "note", note);
    json::member(w, "purge", purge);
    json::member(w, "localHistory", local_history);
    w.end_object();
  }
  QUILLET_JSON_RECORD(Mutation)
};

struct SyncFailure {
  std::string note_id;
  std::string message;
  std::string title;

  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "noteId", note_id);
    json::member(w, "message", message);
    json::member(w, "title", title);
    w.end_object();
  }
  json::Result<std::string> to_json() const { return json::record_to_text(*this); }
  json::Result<json::Value> to_value() const { return json::record_to_value(*this); }
};

struct SyncStatus {
  uint64_t pending = 0;
  uint64_t blocked = 0;
  uint64_t downloaded = 0;
  bool complete = false;
  bool downloading_media = false;
  std::optional<std::string> error;  // absent: null
  std::vector<SyncFailure> failures;

  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "pending", pending);
    json::member(w, "blocked", blocked);
    json::member(w, "downloaded", downloaded);
    json::member(w, "complete", complete);
    json::member(w, "downloadingMedia", downloading_media);
    json::member(w, "error", error);
    json::member(w, "failures", failures);
    w.end_object();
  }
  json::Result<std::string> to_json() const { return json::record_to_text(*this); }
  json::Result<json::Value> to_value() const { return json::record_to_value(*this); }
};

}  // namespace quillet::api::models
