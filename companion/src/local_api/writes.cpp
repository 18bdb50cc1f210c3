// Local writes of single notes: create, update, data patch, reminders, delete
// and restore. Each reads the cached note, applies the request and hands the
// note to the store's one write operation, which queues the server mutation.
#include "api/models/note_input.h"
#include "base/log.h"
#include "local_api/routes.h"
#include "notes/edits.h"
#include "store/ids.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace quillet::local_api {

namespace {


using api::models::NoteInput;

// refuse builds a refused reply with the given status and message and no local effect.
Outcome answer(Answer a) { return Handled{std::move(a)}; }
Outcome refuse(uint16_t status, std::string_view message) {
  return answer({refused(status, message), LocalEffect::none()});
}

// A body that NoteInput cannot read gives none, which the routes answer with 400 "invalid json".
std::optional<NoteInput> parse_input(const json::Value& body) {
  auto input = NoteInput::from_value(body);
  if (!input) return std::nullopt;
  return std::move(*input);
}

// Eight hex digits of the Unix time, then sixteen of a fresh random UUID.
std::string new_note_id() {
  // Masking to 32 bits at the format keeps the time at exactly eight hex digits. Dropping the
  // dashes makes the first sixteen characters hex digits, so the id is always 24 characters.
  auto seconds = static_cast<uint64_t>(base::DateTime::now_utc().unix_seconds());
  std::string uuid = store::ids::uuid_v4();
  uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
  return fmt::format("{:08x}{}", seconds & 0xffffffffULL, uuid.substr(0, 16));
}

// The base revision of an edit, from the page's "baseVersion".
struct Base {
  std::optional<int64_t> revision;
  std::optional<Outcome> finished;  // a conflict, or not handled
};

// Only integer values count. An unsigned value above the int64 range, or a missing value, gives no
// base and no outcome, so the write goes ahead without a base revision. A value above
// kLocalVersionBase is a local version: for example, 1,000,000,005 against local_revision 7 gives
// base 5, and a result above local_revision gives no base. A value equal to the server version
// uses the current local_revision. A lower one answers 409 with the full note. A higher one is not
// handled online but goes ahead without a base offline.
Base base_revision(const json::Value& body, const Note& note, bool offline) {
  std::optional<int64_t> v;
  if (body.is_object()) {
    if (auto found = body.find("baseVersion"); found != body.end() && found->is_number_integer()) {
      if (found->is_number_unsigned()) {
        auto u = found->get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) v = static_cast<int64_t>(u);
      } else {
        v = found->get<int64_t>();
      }
    }
  }
  if (!v) return {};
  if (*v > kLocalVersionBase) {
    int64_t r = *v - kLocalVersionBase;
    return {r <= note.local_revision ? std::optional<int64_t>(r) : std::nullopt, std::nullopt};
  }
  if (*v == note.version) return {note.local_revision, std::nullopt};
  if (*v < note.version) {
    json::Value conflict{{"error", "conflict"}, {"note", note_preview(note, false)}};
    return {std::nullopt, answer({LocalReply{409, std::move(conflict)}, LocalEffect::none()})};
  }
  if (!offline) return {std::nullopt, Outcome(Handled{})};
  return {};
}

// An empty input list clears the field, so empty and absent both leave no list.
template <typename T>
void replace_list(std::optional<std::vector<T>>& field, const std::optional<std::vector<T>>& input) {
  if (input && !input->empty()) field = input;
  else field.reset();
}

// type, data, title, mediaRefs and docRefs: the input wins, absence included.
void replace_fields(Note& note, const NoteInput& input) {
  // Empty strings and null data count as absent, so a title of "" clears the title.
  note.type = input.type && !input.type->empty() ? input.type : std::nullopt;
  note.data = input.data && !input.data->is_null() ? input.data : std::nullopt;
  note.title = input.title && !input.title->empty() ? input.title : std::nullopt;
  replace_list(note.media_refs, input.media_refs);
  replace_list(note.doc_refs, input.doc_refs);
}

void take_created_at(Note& note, const NoteInput& input) {
  // A created date that does not parse is ignored, and the note keeps its current one.
  if (!input.created_at) return;
  if (auto parsed = base::DateTime::parse(*input.created_at)) note.created_at = *parsed;
}

// An editable copy of a live cached note, or none when the note is not here or in the trash.
std::optional<Note> live_note(store::Store& store, std::string_view id) {
  auto note = store.get(id);
  if (!note || note->deleted_at) return std::nullopt;
  return note;
}

Outcome write(store::Store& store, Note note, std::optional<int64_t> base) {
  // Single-note edits all go through the "update" operation without purge.
  return answer(written(store.write_local(std::move(note), "update", false, base)));
}

}  // namespace

Outcome create_note(store::Store& store, const json::Value& body) {
  auto input = parse_input(body);
  if (!input) return refuse(400, "invalid json");
  std::string id;
  if (body.is_object()) {
    // An empty string id counts as none, and a fresh id is made below.
    if (auto given = body.find("id"); given != body.end() && given->is_string() && !given->get_ref<const std::string&>().empty()) {
      id = given->get<std::string>();
      if (!valid_server_id(id)) return refuse(400, "invalid id");
    }
  }
  if (id.empty()) id = new_note_id();
  // A create for an id already cached, trashed or not, answers that note with ok and writes
  // nothing.
  if (auto existing = store.get(id)) return answer({ok(note_preview(*existing, false)), LocalEffect::none()});
  std::string client_id = input->client_id && !input->client_id->empty() ? *input->client_id : id;
  Note note = notes::note_from_input(id, client_id, *input);
  replace_fields(note, *input);
  take_created_at(note, *input);
  if (input->reminders && input->reminders->is_array() && !input->reminders->empty()) {
    note.extra.insert_or_assign("reminders", *input->reminders);
  }
  // Refs are derived last, so they reflect the fields set above.
  notes::derive_local_refs(note);
  return answer(written(store.write_local(std::move(note), "create", false, std::nullopt)));
}

Outcome update_note(store::Store& store, std::string_view id, const json::Value& body, bool offline) {
  auto note = live_note(store, id);
  if (!note) return Handled{};
  // The input is parsed before the base check, so a malformed body gets 400 even when it would
  // conflict.
  auto input = parse_input(body);
  if (!input) return refuse(400, "invalid json");
  Base base = base_revision(body, *note, offline);
  if (base.finished) return std::move(*base.finished);
  notes::apply_input(*note, *input);
  replace_fields(*note, *input);
  take_created_at(*note, *input);
  notes::derive_local_refs(*note);
  return write(store, std::move(*note), base.revision);
}

Outcome patch_data(store::Store& store, std::string_view id, const json::Value& body, bool offline) {
  auto note = live_note(store, id);
  if (!note) return Handled{};
  const json::Value* patch = nullptr;
  if (body.is_object()) {
    if (auto found = body.find("patch"); found != body.end() && found->is_object() && !found->empty()) patch = &*found;
  }
  if (!patch) return refuse(400, "non-empty patch is required");
  Base base = base_revision(body, *note, offline);
  if (base.finished) return std::move(*base.finished);
  // A top-level shallow merge into the existing data, which becomes an empty object when it is not
  // one. A null value is stored as null, not removed. For example, {"a":1,"b":2} patched with
  // {"b":3,"c":4} gives {"a":1,"b":3,"c":4}.
  json::Value data = note->data && note->data->is_object() ? *note->data : json::Value::object();
  for (const auto& [key, value] : patch->items()) data[key] = value;
  note->data = std::move(data);
  note->updated_at = base::DateTime::now_utc();
  return write(store, std::move(*note), base.revision);
}

Outcome put_reminders(store::Store& store, std::string_view id, const json::Value& body, bool offline) {
  auto note = live_note(store, id);
  if (!note) return Handled{};
  const json::Value* reminders = nullptr;
  if (body.is_object()) {
    if (auto found = body.find("reminders"); found != body.end() && found->is_array()) reminders = &*found;
  }
  if (!reminders) return refuse(400, "reminders is required");
  Base base = base_revision(body, *note, offline);
  if (base.finished) return std::move(*base.finished);
  // An empty array removes the reminders entirely rather than storing an empty list.
  if (reminders->empty()) note->extra.erase("reminders");
  else note->extra.insert_or_assign("reminders", *reminders);
  note->updated_at = base::DateTime::now_utc();
  return write(store, std::move(*note), base.revision);
}

Outcome delete_note(store::Store& store, std::string_view id, bool purge_requested) {
  auto note = store.get(id);
  if (!note) return Handled{};
  // The first delete moves a live note to the trash. Deleting a note already in the trash purges
  // it, whatever was requested.
  const bool was_trashed = note->deleted_at.has_value();
  if (!was_trashed) note->deleted_at = base::DateTime::now_utc();
  const bool purge = purge_requested || was_trashed;
  auto stored = store.write_local(std::move(*note), "delete", purge, std::nullopt);
  if (!stored) {
    QLOG_WARN(kTarget, "library delete: {}", stored.error().display());
    return refuse(500, "local storage");
  }
  // A purge reports only the removed id. A trashing reports the stored note as changed.
  LocalEffect effect = purge ? LocalEffect::removed(stored->id) : LocalEffect::changed(*stored);
  return answer({LocalReply{204, json::Value()}, std::move(effect)});
}

Outcome restore_note(store::Store& store, std::string_view id) {
  auto note = store.get(id);
  if (!note) return Handled{};
  // Works on any cached note, trashed or not. Setting activity_at to now puts it first in
  // newest_first order.
  note->deleted_at.reset();
  note->activity_at = base::DateTime::now_utc();
  return answer(written(store.write_local(std::move(*note), "restore", false, std::nullopt)));
}

}  // namespace quillet::local_api
