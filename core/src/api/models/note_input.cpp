/*
 * Gives EditorBase deep-copy semantics over the NoteInput it owns, reads the optional nested
 * "editorBase" input, and builds or reads a whole NoteInput. read_node pairs every key with its
 * member and hands "editorBase" to read_editor_base, which calls read_node again, so inputs can
 * nest to any depth. from_note fills an input from a stored note.
 */
#include "api/models/note_input.h"

namespace quillet::api::models {

EditorBase::EditorBase(NoteInput input) : input_(std::make_unique<NoteInput>(std::move(input))) {}
EditorBase::EditorBase(const EditorBase& other)
    : input_(other.input_ ? std::make_unique<NoteInput>(*other.input_) : nullptr) {}
EditorBase& EditorBase::operator=(const EditorBase& other) {
  // The temporary is an rvalue, so this assignment goes to the defaulted move assignment and does
  // not call itself.
  if (this != &other) *this = EditorBase(other);
  return *this;
}
EditorBase::~EditorBase() = default;

namespace {

json::Status read_editor_base(const json::Node& node, EditorBase& out) {
  if (node.is_null()) {
    // A null "editorBase" leaves the parent with no nested input at all, not an input with default
    // members.
    out = EditorBase();
    return {};
  }
  NoteInput nested;
  TRY_VOID(NoteInput::read_node(node, nested));
  out = EditorBase(std::move(nested));
  return {};
}

}  // namespace

NoteInput NoteInput::from_note(const Note& note) {
  NoteInput input;
  input.local_revision = note.local_revision;
  // The note's version becomes the base the edit is made against. editor_base, derived_from,
  // relates_to, created_at, interim, reminders, tasks and ai_tags keep their defaults.
  input.base_version = note.version;
  input.text = note.text;
  input.tags = note.tags;
  input.links = note.links;
  input.images = note.images;
  input.type = note.type;
  input.title = note.title;
  input.media_refs = note.media_refs;
  input.doc_refs = note.doc_refs;
  input.client_id = note.client_id;
  input.hotkey = note.hotkey;
  input.data = note.data;
  input.ai_excluded = note.ai_excluded;
  return input;
}

json::Status NoteInput::read_node(const json::Node& node, NoteInput& out) {
  using json::field;
  return json::read_fields(
      node, json::StructShape{"NoteInput"}, json::field_with("editorBase", out.editor_base, &read_editor_base),
      field("localRevision", out.local_revision), field("type", out.type),
      field("data", out.data), field("text", out.text), field("title", out.title),
      field("tags", out.tags), field("links", out.links), field("images", out.images),
      field("mediaRefs", out.media_refs), field("docRefs", out.doc_refs),
      field("derivedFrom", out.derived_from), field("relatesTo", out.relates_to),
      field("createdAt", out.created_at), field("clientId", out.client_id),
      field("baseVersion", out.base_version), field("interim", out.interim),
      field("hotkey", out.hotkey), field("aiExcluded", out.ai_excluded),
      field("reminders", out.reminders), field("tasks", out.tasks), field("aiTags", out.ai_tags));
}

}  // namespace quillet::api::models
