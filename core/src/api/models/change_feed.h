#pragma once
// What the server's change feed sends and the client only reads: a note that
// changed ("change" events), where the change sequence stands ("hello"), and
// the note of a conflict reply.
#include "api/models/note.h"
#include "json/read.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::api::models {

struct NoteChange {
  int64_t seq = 0;
  std::string note_id;
  std::optional<int64_t> version;
  std::optional<std::string> note_type;
  bool purged = false;
  bool deleted = false;
  bool derived = false;
  bool same_facets = false;

  static json::Status read_node(const json::Node& node, NoteChange& out);
  static json::Result<NoteChange> from_json(std::string_view text) {
    return json::read_text<NoteChange>(text);
  }
};

struct Hello {
  int64_t seq = 0;

  static json::Status read_node(const json::Node& node, Hello& out);
  static json::Result<Hello> from_json(std::string_view text) { return json::read_text<Hello>(text); }
};

struct ConflictBody {
  std::optional<Note> note;  // missing or null: none

  static json::Status read_node(const json::Node& node, ConflictBody& out);
  static json::Result<ConflictBody> from_json(std::string_view text) {
    return json::read_text<ConflictBody>(text);
  }
};

}  // namespace quillet::api::models
