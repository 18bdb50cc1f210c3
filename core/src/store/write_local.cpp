// One change made on this machine: stamped, merged when made on a stale
// base, kept in revisions and history, and queued for the server, all in one
// transaction.
#include "api/models/outbox.h"
#include "base/try.h"
#include "json/writer.h"
#include "store/calculation.h"
#include "store/durable.h"
#include "store/ids.h"
#include "store/media_alias.h"
#include "store/internal.h"
#include "store/schema.h"
#include "store/store.h"
#include "store/trim.h"

namespace quillet::store {

using api::models::Mutation;
using api::models::Note;
using detail::held;
using detail::locked;

namespace {

json::Value without_times(json::Value value) {
  if (value.is_object()) {
    value.erase("updatedAt");
    value.erase("activityAt");
  }
  return value;
}

// A change of nothing but surrounding white space on the stored side never
// conflicts with the edit: the base takes the stored text.
void absorb_space_changes(json::Value& base, const json::Value& current) {
  for (const char* key : {"text", "title"}) {
    auto b = base.find(key);
    auto c = current.find(key);
    if (b == base.end() || c == current.end() || !b->is_string() || !c->is_string()) continue;
    const std::string& bs = b->get_ref<const std::string&>();
    const std::string& cs = c->get_ref<const std::string&>();
    if (bs != cs && trim_space(bs) == trim_space(cs)) *b = *c;
  }
}

json::Value trimmed_base(json::Value value) {
  for (const char* key : {"text", "title"}) {
    auto found = value.find(key);
    if (found != value.end() && found->is_string()) {
      *found = std::string(trim_space(found->get_ref<const std::string&>()));
    }
  }
  return value;
}

Result<json::Value> revision_value(Database& db, const std::string& id, int64_t revision) {
  auto text = TRY(db.query_optional_text("SELECT json FROM revisions WHERE note_id=?1 AND revision=?2", id, revision));
  if (!text) return json::Value();
  auto value = json::parse_value(*text);
  return value ? std::move(*value) : json::Value();
}

}  // namespace

Result<Note> Store::write_local(Note note, std::string_view kind_in, bool purge, std::optional<int64_t> base_revision) {
  auto cache = TRY(locked(cache_.write()));
  std::string kind(kind_in);

  // A create that was already stored (the page sent it again) is answered with the stored note.
  if (kind == "create" && note.client_id) {
    for (const auto& [id, cached] : *cache) {
      if (cached->client_id == note.client_id) return *cached;
    }
  }

  auto conn = TRY(locked(conn_.lock()));
  Database& db = *conn;
  auto tx = TRY(Transaction::begin(db));

  if (auto owner = TRY(schema::get_sync_state(db, "owner_user_id"))) {
    auto stamped = note.extra.find("localOwner");
    if (stamped != note.extra.end() && stamped->second.is_string() &&
        stamped->second.get_ref<const std::string&>() != *owner) {
      return tl::unexpected(StoreError::invalid_data("note " + note.id + " belongs to another owner"));
    }
    note.extra.insert_or_assign("localOwner", json::Value(*owner));
  }

  // Local media that was uploaded since the page last saw the note is named
  // by its server key from now on.
  {
    json::Value local = TRY(detail::note_value(note));
    if (TRY(media_alias::apply(db, local))) note = TRY(detail::note_from_value(local));
  }

  const std::string now = TRY(detail::now_text());
  std::vector<json::Value> history;
  std::optional<json::Value> stored_value;
  int64_t new_revision = 1;
  auto stored = cache->find(note.id);
  if (stored != cache->end()) {
    stored_value = TRY(detail::note_value(*stored->second));
    if (kind == "update" && base_revision && *base_revision != stored->second->local_revision) {
      // All three sides name uploaded media alike, so an upload between them
      // is no change to merge.
      json::Value current = *stored_value;
      TRY(media_alias::apply(db, current));
      json::Value base = TRY(revision_value(db, note.id, *base_revision));
      TRY(media_alias::apply(db, base));
      json::Value local = TRY(detail::note_value(note));
      if (base.is_object()) absorb_space_changes(base, current);
      json::Value merged = durable::merge_value(base, local, current, "");
      note = TRY(detail::note_from_value(merged));
      if (!json::same(without_times(merged), without_times(local))) {
        // What the edit wanted stays in the note's history.
        json::Value entry = detail::history_entry(ids::uuid_v4(), note.id, "local-concurrency", now, local);
        entry["result"] = TRY(detail::note_value(note));
        entry["server"] = current;
        TRY(db.run("INSERT INTO history VALUES (?1,?2,?3)", entry["id"].get_ref<const std::string&>(), note.id,
                   json::to_text(entry)));
        history.push_back(std::move(entry));
      }
    }
    TRY(db.run("INSERT OR IGNORE INTO revisions VALUES (?1,?2,?3)", note.id, stored->second->local_revision,
               TRY(detail::note_text(*stored->second))));
    keep_calculation(note, stored->second.get());
    new_revision = stored->second->local_revision + 1;
  }
  note.local_revision = new_revision;

  if (TRY(db.query_int("SELECT count(*) FROM outbox WHERE note_id=?1 AND error IS NOT NULL", note.id)) >= 1) {
    std::vector<std::string> rows;
    {
      auto stmt = TRY(db.prepare("SELECT json FROM outbox WHERE note_id=?1 ORDER BY seq"));
      TRY_VOID(stmt.bind_all(note.id));
      while (TRY(stmt.step())) rows.push_back(TRY(stmt.column_text(0)));
    }
    bool first = true;
    for (const std::string& text : rows) {
      auto queued = Mutation::from_json(text);
      if (!queued) return tl::unexpected(detail::json_error("outbox entry", queued.error()));
      // The server never took the note: the new change must still create it.
      if (first && queued->kind == "create" && kind == "update") kind = "create";
      first = false;
      json::Value entry = detail::history_entry(queued->operation_id, note.id, "rejected", now,
                                                queued->note ? TRY(detail::note_value(*queued->note)) : json::Value());
      TRY(db.run("INSERT OR IGNORE INTO history VALUES (?1,?2,?3)", queued->operation_id, note.id,
                 json::to_text(entry)));
      history.push_back(std::move(entry));
    }
    TRY(db.run("DELETE FROM outbox WHERE note_id=?1", note.id));
  }

  Mutation mutation;
  mutation.operation_id = ids::uuid_v4();
  mutation.note_id = note.id;
  mutation.kind = kind;
  if (stored_value) mutation.base = trimmed_base(std::move(*stored_value));
  mutation.note = note;
  mutation.purge = purge;
  mutation.local_history = std::move(history);
  auto mutation_text = mutation.to_json();
  if (!mutation_text) return tl::unexpected(detail::json_error("outbox entry", mutation_text.error()));

  TRY_VOID(schema::upsert_note(db, note));
  TRY(db.run("INSERT INTO revisions VALUES (?1,?2,?3)", note.id, new_revision, TRY(detail::note_text(note))));
  TRY(db.run("INSERT INTO outbox(operation_id,note_id,json) VALUES (?1,?2,?3)", mutation.operation_id, note.id,
             *mutation_text));
  TRY_VOID(tx.commit());

  if (auto search = held(search_.lock())) (*search)->invalidate(note.id);
  cache->insert_or_assign(note.id, std::make_shared<const Note>(note));
  return note;
}

}  // namespace quillet::store
