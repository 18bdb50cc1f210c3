#pragma once
// The payload of a note creation or edit: a note's editable content plus what
// the edit was based on. No key is required; "text", "tags", "links" and
// "images" always have a value. Read from an object or an array (by position);
// unknown keys are skipped and not kept.
#include "api/models/note.h"
#include "api/models/note_parts.h"
#include "json/codec.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet::api::models {

struct NoteInput;

// The nested "editorBase" input: owned by its parent, copied with it.
class EditorBase {
 public:
  EditorBase() = default;
  explicit EditorBase(NoteInput input);
  EditorBase(const EditorBase& other);
  EditorBase& operator=(const EditorBase& other);
  EditorBase(EditorBase&&) noexcept = default;
  EditorBase& operator=(EditorBase&&) noexcept = default;
  ~EditorBase();

  explicit operator bool() const { return input_ != nullptr; }
  const NoteInput& operator*() const { return *input_; }
  const NoteInput* operator->() const { return input_.get(); }

 private:
  std::unique_ptr<NoteInput> input_;
};

struct NoteInput {
  // Read and checked like the rest, but never written and not used afterwards.
  EditorBase editor_base;
  std::optional<int64_t> local_revision;
  std::optional<std::string> type;
  std::optional<json::Value> data;
  std::string text;
  std::optional<std::string> title;
  std::vector<std::string> tags;
  std::vector<Link> links;
  std::vector<Image> images;
  std::optional<std::vector<MediaRef>> media_refs;
  std::optional<std::vector<DocRef>> doc_refs;
  std::optional<std::vector<std::string>> derived_from;
  std::optional<std::string> relates_to;
  std::optional<std::string> created_at;  // carried as text; users parse it and ignore bad text
  std::optional<std::string> client_id;
  std::optional<int64_t> base_version;
  std::optional<bool> interim;
  std::optional<std::string> hotkey;
  std::optional<bool> ai_excluded;
  std::optional<json::Value> reminders;
  std::optional<json::Value> tasks;
  std::optional<std::vector<std::string>> ai_tags;

  // The input that would write `note` as it stands: its editable content, its
  // local revision, and its version as the base version.
  static NoteInput from_note(const Note& note);

  static json::Status read_node(const json::Node& node, NoteInput& out);
  template <typename W>
  void write_to(W& w) const;
  QUILLET_JSON_RECORD(NoteInput)
};

template <typename W>
void NoteInput::write_to(W& w) const {
  using json::member;
  using json::member_if;
  w.begin_object();
  member_if(w, "localRevision", local_revision);
  member_if(w, "type", type);
  member_if(w, "data", data);
  member(w, "text", text);
  member_if(w, "title", title);
  member(w, "tags", tags);
  member(w, "links", links);
  member(w, "images", images);
  member_if(w, "mediaRefs", media_refs);
  member_if(w, "docRefs", doc_refs);
  member_if(w, "derivedFrom", derived_from);
  member_if(w, "relatesTo", relates_to);
  member_if(w, "createdAt", created_at);
  member_if(w, "clientId", client_id);
  member_if(w, "baseVersion", base_version);
  member_if(w, "interim", interim);
  member_if(w, "hotkey", hotkey);
  member_if(w, "aiExcluded", ai_excluded);
  member_if(w, "reminders", reminders);
  member_if(w, "tasks", tasks);
  member_if(w, "aiTags", ai_tags);
  w.end_object();
}

}  // namespace quillet::api::models
