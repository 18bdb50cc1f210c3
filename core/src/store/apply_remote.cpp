// Applying one batch of server changes in one transaction: the accepted
// push, id changes, confirmed versions and sync heads, the local note where
// no local change waits, history, the cursor and the end of a full download.
#include "base/log.h"
#include "base/try.h"
#include "json/writer.h"
#include "store/calculation.h"
#include "store/internal.h"
#include "store/rows_insert.h"
#include "store/schema.h"
#include "store/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillet::store {

using api::models::Note;
using detail::held;
using detail::locked;

namespace {

constexpr std::string_view kLog = "quillet_core::store";

using ChangeList = std::vector<std::pair<std::string, std::optional<Note>>>;
// Where each note's latest entry in a ChangeList is, by id; the ids point
// into the batch (or the ids gathered for the end of a download).
using LatestEntries = std::unordered_map<std::string_view, size_t>;

const json::Value* member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<int64_t> integer(const json::Value* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    uint64_t v = value->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  return std::nullopt;
}

const std::string* string_member(const json::Value& object, const char* key) {
  const json::Value* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

StoreError invalid(std::string message) { return StoreError::invalid_data("server change: " + std::move(message)); }

bool is_plain_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), detail::is_id_char);
}

// A server's id change is carried out only for ids of a plain shape that this
// library actually holds; anything else could rewrite unrelated text.
Result<bool> plausible_rename(Database& db, std::string_view from, std::string_view to) {
  if (!is_plain_id(from) || !is_plain_id(to)) return false;
  int64_t known = TRY(db.query_int(
      "SELECT EXISTS (SELECT 1 FROM notes WHERE id=?1) OR EXISTS (SELECT 1 FROM outbox WHERE note_id=?1) "
      "OR EXISTS (SELECT 1 FROM confirmed WHERE id=?1)",
      from));
  return known != 0;
}

// Rewrites whole occurrences of the old id inside the JSON of every table.
Result<void> rename_in_json_columns(Database& db, const std::string& from, const std::string& to) {
  struct Table {
    const char* select;
    const char* update;
    bool notes;
  };
  static const Table kTables[] = {
      {"SELECT rowid, json FROM notes WHERE instr(json, ?1) > 0", "UPDATE notes SET json=?2 WHERE rowid=?1", true},
      {"SELECT rowid, json FROM confirmed WHERE instr(json, ?1) > 0", "UPDATE confirmed SET json=?2 WHERE rowid=?1",
       false},
      {"SELECT rowid, json FROM revisions WHERE instr(json, ?1) > 0", "UPDATE revisions SET json=?2 WHERE rowid=?1",
       false},
      {"SELECT rowid, json FROM outbox WHERE instr(json, ?1) > 0", "UPDATE outbox SET json=?2 WHERE rowid=?1", false},
      {"SELECT rowid, json FROM history WHERE instr(json, ?1) > 0", "UPDATE history SET json=?2 WHERE rowid=?1",
       false},
  };
  const detail::Renames renames{{from, to}};
  for (const Table& table : kTables) {
    std::vector<std::pair<int64_t, std::string>> rows;
    {
      auto stmt = TRY(db.prepare(table.select));
      TRY_VOID(stmt.bind_all(from));
      while (TRY(stmt.step())) rows.emplace_back(stmt.column_int(0), TRY(stmt.column_text(1)));
    }
    for (auto& [rowid, text] : rows) {
      auto value = json::parse_value(text);
      if (!value) return tl::unexpected(detail::json_error("stored JSON", value.error()));
      json::Value renamed = detail::rename_ids_in_value(*value, renames);
      std::string out;
      if (table.notes) {
        out = TRY(detail::note_text(TRY(detail::note_from_value(renamed))));
      } else {
        out = json::to_text(renamed);
      }
      TRY(db.run(table.update, rowid, out));
    }
  }
  return {};
}

Result<void> change_id(Database& db, const std::string& from, const std::string& to) {
  TRY_VOID(rename_in_json_columns(db, from, to));
  // When our note replaces one already held under the new id, that note's
  // revisions go with it: left behind, they would collide with the numbers
  // the renamed note counts on from.
  if (TRY(db.query_int("SELECT EXISTS (SELECT 1 FROM notes WHERE id=?1)", from)) != 0) {
    TRY_VOID(detail::remove_note_rows(db, to));
  }
  TRY(db.run("UPDATE notes SET id=?2 WHERE id=?1", from, to));
  TRY(db.run("DELETE FROM confirmed WHERE id=?1", from));
  TRY(db.run("UPDATE OR REPLACE revisions SET note_id=?2 WHERE note_id=?1", from, to));
  TRY(db.run("UPDATE OR REPLACE outbox SET note_id=?2 WHERE note_id=?1", from, to));
  TRY(db.run("UPDATE OR REPLACE history SET note_id=?2 WHERE note_id=?1", from, to));
  return {};
}

Result<int64_t> queued_count(Database& db, const std::string& id) {
  return db.query_int("SELECT count(*) FROM outbox WHERE note_id=?1", id);
}

// What the library knows of a note's sync: the server revision last seen
// (none for a note never seen) and how many local changes wait to be pushed.
struct SyncPosition {
  std::optional<int64_t> head;
  int64_t pending = 0;
};

// Keyed by the note ids of the batch, which outlives the map.
using SyncPositions = std::unordered_map<std::string_view, SyncPosition>;

// Room set aside ahead for a page's rows: enough for a usual page; a larger
// one grows as it goes. The count of changes comes from the server and never
// sizes an allocation by itself.
constexpr size_t kReservedChanges = 1024;
size_t reserved_for(size_t changes) { return std::min(changes, kReservedChanges); }

constexpr int kHeadsPerQuery = 100;

// "... WHERE id IN (?1,...,?100)": slots beyond the ids at hand stay NULL,
// which matches no row.
const std::string& heads_query() {
  static const std::string sql = [] {
    std::string text = "SELECT id, revision FROM sync_heads WHERE id IN (?1";
    for (int slot = 2; slot <= kHeadsPerQuery; ++slot) text += ",?" + std::to_string(slot);
    return text + ")";
  }();
  return sql;
}

// The positions of every note the batch names, read with a few statements for
// the whole batch rather than one per note (a bootstrap page holds hundreds).
Result<SyncPositions> sync_positions(Database& db, const std::vector<json::Value>& changes) {
  SyncPositions positions;
  std::vector<std::string_view> ids;
  for (const json::Value& change : changes) {
    const std::string* id = string_member(change, "noteId");
    if (id && positions.try_emplace(*id).second) ids.push_back(*id);
  }
  if (ids.empty()) return positions;
  {
    auto stmt = TRY(db.prepare_reused("SELECT note_id, count(*) FROM outbox GROUP BY note_id"));
    while (TRY(stmt.step())) {
      auto found = positions.find(TRY(stmt.column_text(0)));
      if (found != positions.end()) found->second.pending = stmt.column_int(1);
    }
  }
  for (size_t start = 0; start < ids.size(); start += kHeadsPerQuery) {
    auto stmt = TRY(db.prepare_reused(heads_query()));
    for (int slot = 0; slot < kHeadsPerQuery; ++slot) {
      const size_t at = start + static_cast<size_t>(slot);
      TRY_VOID(at < ids.size() ? stmt.bind_text(slot + 1, ids[at]) : stmt.bind_null(slot + 1));
    }
    while (TRY(stmt.step())) {
      auto found = positions.find(TRY(stmt.column_text(0)));
      if (found != positions.end() && stmt.column_type(1) == Database::kInteger) {
        found->second.head = stmt.column_int(1);
      }
    }
  }
  return positions;
}

// Rows a page of changes writes, held until the end of the page, or until a
// read or a delete needs their tables as they stand, and then inserted with a
// few statements per table. Each table keeps its rows in order; no table's
// rows depend on another's. The rows' texts are written one after another into
// one buffer, which the store keeps from page to page.
class PageWrites {
 public:
  PageWrites(size_t changes, std::string& texts) : texts_(texts) {
    texts_.clear();
    heads_.reserve(changes);
    confirmed_.reserve(changes);
    notes_.reserve(changes);
  }

  // Ids point into the batch, which outlives this.
  void head(std::string_view id, int64_t revision) { heads_.push_back({id, revision}); }
  // The server's version of a note, as it came.
  void confirmed(std::string_view id, const json::Value& note) {
    const size_t at = texts_.size();
    json::append_value(texts_, note);
    confirmed_.push_back({id, {at, texts_.size() - at}});
  }
  // A note's row and its local revision (the same text in both).
  Result<void> note(std::string_view id, const Note& note) {
    const size_t at = texts_.size();
    TRY_VOID(detail::append_note_text(texts_, note));
    const schema::TextSpan json{at, texts_.size() - at};
    notes_.push_back({id, note.local_revision, json, TRY(schema::append_note_dates(texts_, note))});
    return {};
  }

  Result<void> flush(Database& db) {
    static const RowsInsert kHeads("INSERT OR REPLACE INTO sync_heads VALUES", 2);
    static const RowsInsert kConfirmed("INSERT OR REPLACE INTO confirmed VALUES", 2);
    static const RowsInsert kRevisions("INSERT OR REPLACE INTO revisions VALUES", 3);
    const std::string& texts = texts_;
    TRY_VOID(kHeads.run(db, heads_, [](Statement& stmt, int first, const Head& row) -> Result<void> {
      TRY_VOID(stmt.lend_text(first, row.id));
      return stmt.bind_int(first + 1, row.revision);
    }));
    TRY_VOID(kConfirmed.run(db, confirmed_, [&texts](Statement& stmt, int first, const Confirmed& row) -> Result<void> {
      TRY_VOID(stmt.lend_text(first, row.id));
      return stmt.lend_text(first + 1, row.json.in(texts));
    }));
    TRY_VOID(schema::notes_upsert().run(db, notes_, [&texts](Statement& stmt, int first, const Stored& row) {
      std::optional<std::string_view> deleted_at;
      if (row.dates.deleted_at) deleted_at = row.dates.deleted_at->in(texts);
      return schema::bind_note_row(stmt, first, row.id, row.json.in(texts), row.dates.activity_at.in(texts),
                                   deleted_at);
    }));
    TRY_VOID(kRevisions.run(db, notes_, [&texts](Statement& stmt, int first, const Stored& row) -> Result<void> {
      TRY_VOID(stmt.lend_text(first, row.id));
      TRY_VOID(stmt.bind_int(first + 1, row.revision));
      return stmt.lend_text(first + 2, row.json.in(texts));
    }));
    heads_.clear();
    confirmed_.clear();
    notes_.clear();
    texts_.clear();
    return {};
  }

 private:
  struct Head {
    std::string_view id;
    int64_t revision;
  };
  struct Confirmed {
    std::string_view id;
    schema::TextSpan json;
  };
  struct Stored {
    std::string_view id;
    int64_t revision;
    schema::TextSpan json;
    schema::NoteDateSpans dates;
  };
  std::vector<Head> heads_;
  std::vector<Confirmed> confirmed_;
  std::vector<Stored> notes_;
  std::string& texts_;
};

// Why a server version is not taken, or null when it is. A half-finished note
// ("partial") waits for its finished version, which comes as a later change.
// A personal library takes only its owner's notes; a workspace library is
// shared, so its members' notes come with their authors' ids. Leaving such a
// change out (rather than failing the page) keeps the rest of the library in
// step: a failed page would be fetched and refused again on every pass.
const char* left_out(const json::Value& note, const std::optional<std::string>& owner, bool shared) {
  if (!note.is_object()) return nullptr;
  const json::Value* partial = member(note, "partial");
  if (partial && partial->is_boolean() && partial->get<bool>()) return "the note is not finished";
  const std::string* user = string_member(note, "userId");
  if (owner && !shared && user && *user != *owner) return "the note belongs to another account";
  return nullptr;
}

bool is_true(Database& db, std::string_view key, Result<std::optional<std::string>>& read) {
  read = schema::get_sync_state(db, key);
  return read && *read && **read == "true";
}

// After id changes the whole cache is rebuilt from the file: every note that
// differs from what memory held is reported.
void replace_cache(NoteMap& cache, NoteMap reloaded, ChangeList& list, AppliedChanges& result) {
  NoteMap earlier = std::move(cache);
  cache = std::move(reloaded);
  for (auto& [id, note] : list) {
    if (note) {
      cache.insert_or_assign(id, std::make_shared<const Note>(std::move(*note)));
    } else {
      cache.erase(id);
    }
  }
  std::vector<const std::string*> ids;
  ids.reserve(cache.size());
  for (const auto& [id, note] : cache) ids.push_back(&id);
  std::sort(ids.begin(), ids.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  for (const std::string* id : ids) {
    const SharedNote& now = cache.at(*id);
    auto before = earlier.find(*id);
    if (before == earlier.end() || !detail::same_note(*before->second, *now)) result.updated.push_back(now);
  }
  for (const auto& [id, note] : earlier) {
    if (!cache.contains(id)) result.removed.push_back(id);
  }
}

// Each changed note's last entry in the batch replaces the cached one; a note
// that ends the batch as it began is not reported. The cache and the result
// share each new note.
void update_cache(NoteMap& cache, ChangeList& list, const LatestEntries& latest, AppliedChanges& result) {
  std::vector<size_t> last;
  last.reserve(latest.size());
  for (const auto& [id, index] : latest) last.push_back(index);
  std::sort(last.begin(), last.end(), [&](size_t a, size_t b) { return list[a].first < list[b].first; });
  result.updated.reserve(last.size());
  for (size_t index : last) {
    // Each entry is visited once: its id moves into the cache or the result.
    auto& [id, note] = list[index];
    if (!note) {
      if (auto before = cache.find(id); before != cache.end()) {
        cache.erase(before);
        result.removed.push_back(std::move(id));
      }
      continue;
    }
    // One look-up of the (large) cache per note, whether it held the note or not.
    auto [slot, added] = cache.try_emplace(std::move(id));
    const bool changed = added || !detail::same_note(*slot->second, *note);
    slot->second = std::make_shared<const Note>(std::move(*note));
    if (changed) result.updated.push_back(slot->second);
  }
}

}  // namespace

Result<AppliedChanges> Store::apply_remote(const RemoteBatch& batch) {
  auto cache = TRY(locked(cache_.write()));
  auto conn = TRY(locked(conn_.lock()));
  bool committed = false;
  try {
    return apply_locked(*cache, *conn, batch, committed);
  } catch (const std::exception& e) {
    // Caught while the locks are held, so that they are not poisoned by the
    // unwinding: before the commit the transaction rolls back and memory is
    // as it was, so only this page fails. After it memory may differ from
    // the file, and the locks stay poisoned until the library is opened afresh.
    if (committed) {
      cache.poison();
      conn.poison();
    }
    return tl::unexpected(StoreError::invalid_data(fmt::format("server changes not applied: {}", e.what())));
  }
}

Result<AppliedChanges> Store::apply_locked(NoteMap& cache, Database& db, const RemoteBatch& batch, bool& committed) {
  auto tx = TRY(Transaction::begin(db));

  const bool recovery = TRY(schema::get_sync_state(db, "bootstrap_recovery")).has_value();

  if (batch.acknowledged) {
    TRY(db.run("DELETE FROM outbox WHERE operation_id=?1", *batch.acknowledged));
    TRY(db.run("DELETE FROM outbox_retry WHERE operation_id=?1", *batch.acknowledged));
  }

  // Id changes first, so that every later change finds the note under its new id.
  std::optional<NoteMap> reloaded;
  for (const json::Value& change : batch.changes) {
    const std::string* previous_id = string_member(change, "previousId");
    const std::string* note_id = string_member(change, "noteId");
    if (!previous_id || !note_id || *previous_id == *note_id) continue;
    if (!TRY(plausible_rename(db, *previous_id, *note_id))) {
      QLOG_WARN(kLog, "id change {} -> {} ignored: not a note of this library", *previous_id, *note_id);
      continue;
    }
    TRY_VOID(change_id(db, *previous_id, *note_id));
    reloaded = TRY(schema::load_notes(db));
  }
  const NoteMap& known = reloaded ? *reloaded : cache;
  // Nothing below changes the outbox; the batch keeps the heads it writes.
  SyncPositions positions = TRY(sync_positions(db, batch.changes));
  PageWrites writes(reserved_for(batch.changes.size()), page_texts_);
  auto owner = TRY(schema::get_sync_state(db, "owner_user_id"));
  auto media_owner = TRY(schema::get_sync_state(db, "media_owner"));
  const bool shared = media_owner && !media_owner->empty();

  ChangeList list;
  list.reserve(reserved_for(batch.changes.size()));
  // Where each note's latest entry in `list` is, for a note changed twice in one batch.
  LatestEntries latest;
  latest.reserve(reserved_for(batch.changes.size()));
  // Notes that the end of a recovery download removes; kept here, as `latest` points into it.
  std::vector<std::string> gone;
  auto listed = [&](std::string_view id, std::optional<Note> note) {
    latest.insert_or_assign(id, list.size());
    list.emplace_back(std::string(id), std::move(note));
  };
  for (const json::Value& change : batch.changes) {
    const std::string* id_member = string_member(change, "noteId");
    if (!id_member) return tl::unexpected(invalid("\"noteId\" is not a string"));
    const std::string& id = *id_member;
    if (batch.bootstrap && recovery) TRY(db.run("INSERT OR IGNORE INTO bootstrap_seen VALUES (?1)", id));

    const json::Value* note_member = member(change, "note");
    static const json::Value kNoNote;
    // Points into the batch; only a stale change swaps in the stored confirmed version.
    const json::Value* note_json = note_member && note_member->is_object() ? note_member : &kNoNote;
    std::optional<json::Value> confirmed_value;
    const json::Value* purged = member(change, "purged");
    if (!note_json->is_object() && !(purged && purged->is_boolean() && purged->get<bool>())) {
      return tl::unexpected(invalid("no note and not purged: " + id));
    }

    if (const json::Value* history = member(change, "history"); history && history->is_array()) {
      for (const json::Value& entry : *history) {
        const std::string* entry_id = string_member(entry, "id");
        if (!entry_id) continue;
        TRY(db.run("INSERT OR IGNORE INTO history VALUES (?1,?2,?3)", *entry_id, id, json::to_text(entry)));
      }
    }

    std::optional<int64_t> revision = integer(member(change, "revision"));
    if (!revision) revision = integer(member(*note_json, "syncRevision"));
    SyncPosition& position = positions[id];
    const auto [head, pending] = position;
    if (head && revision.value_or(0) < *head) {
      // Older than what we know. Only the answer to our own accepted push,
      // with nothing else queued, goes on: back to the confirmed version.
      if (pending > 0 || !batch.acknowledged) continue;
      TRY_VOID(writes.flush(db));
      auto confirmed = TRY(db.query_optional_text("SELECT json FROM confirmed WHERE id=?1", id));
      if (confirmed) {
        auto value = json::parse_value(*confirmed);
        if (!value) return tl::unexpected(detail::json_error("confirmed note", value.error()));
        confirmed_value = std::move(*value);
        note_json = &*confirmed_value;
      } else {
        note_json = &kNoNote;
      }
      revision = head;
    }
    if (const char* reason = left_out(*note_json, owner, shared)) {
      QLOG_WARN(kLog, "server change for {} left out: {}", id, reason);
      continue;
    }
    writes.head(id, revision.value_or(0));
    position.head = revision.value_or(0);

    if (!note_json->is_object()) {
      TRY_VOID(writes.flush(db));
      TRY(db.run("DELETE FROM confirmed WHERE id=?1", id));
      if (pending == 0) {
        TRY_VOID(detail::remove_note_rows(db, id));
        listed(id, std::nullopt);
      }
      continue;
    }

    Note note = TRY(detail::note_from_value(*note_json));
    if (note.id != id) return tl::unexpected(invalid("note id " + note.id + " differs from " + id));
    if (owner) note.extra.insert_or_assign("localOwner", json::Value(*owner));
    writes.confirmed(id, *note_json);
    if (pending > 0) continue;  // the local change waits; it keeps the local note

    auto cached = known.find(id);
    keep_calculation(note, cached == known.end() ? nullptr : cached->second.get());

    const Note* previous = nullptr;
    if (auto earlier_entry = latest.find(id); earlier_entry != latest.end()) {
      const auto& entry = list[earlier_entry->second].second;
      if (entry) previous = &*entry;
    } else if (cached != known.end()) {
      previous = cached->second.get();
    }
    if (previous) {
      note.local_revision = previous->local_revision;
      if (detail::same_note(note, *previous)) continue;
      note.local_revision = previous->local_revision + 1;
    } else {
      note.local_revision = 1;
    }
    TRY_VOID(writes.note(id, note));
    listed(id, std::move(note));
  }
  TRY_VOID(writes.flush(db));

  Result<std::optional<std::string>> read;
  if (!batch.changes.empty()) {
    if (is_true(db, "library_complete", read)) TRY_VOID(schema::set_sync_state(db, "initial_library_complete", "true"));
    if (!read) return tl::unexpected(read.error());
    TRY_VOID(schema::set_sync_state(db, "library_complete", "false"));
  }
  if (batch.cursor) TRY_VOID(schema::set_sync_state(db, "cursor", *batch.cursor));

  if (batch.complete) {
    if (recovery) {
      if (!batch.revision || *batch.revision < 0) {
        return tl::unexpected(invalid("the end of a recovery download needs a revision"));
      }
      {
        auto stmt = TRY(db.prepare(
            "SELECT candidate.id FROM (SELECT id FROM notes UNION SELECT id FROM confirmed) candidate WHERE NOT "
            "EXISTS (SELECT 1 FROM bootstrap_seen seen WHERE seen.id=candidate.id) AND NOT EXISTS (SELECT 1 FROM "
            "sync_heads head WHERE head.id=candidate.id AND head.revision>?1)"));
        TRY_VOID(stmt.bind_all(*batch.revision));
        while (TRY(stmt.step())) gone.push_back(TRY(stmt.column_text(0)));
      }
      for (const std::string& id : gone) {
        TRY(db.run("DELETE FROM confirmed WHERE id=?1", id));
        TRY(db.run("INSERT INTO sync_heads VALUES (?1,?2) ON CONFLICT(id) DO UPDATE SET "
                   "revision=MAX(revision,excluded.revision)",
                   id, *batch.revision));
        if (TRY(queued_count(db, id)) == 0) {
          TRY_VOID(detail::remove_note_rows(db, id));
          listed(id, std::nullopt);
        }
      }
      TRY(db.run("DELETE FROM bootstrap_seen"));
      TRY(db.run("DELETE FROM sync_state WHERE key='bootstrap_recovery'"));
    }
    TRY_VOID(schema::set_sync_state(db, "bootstrap_complete", "true"));
  }
  TRY_VOID(tx.commit());
  committed = true;

  // Memory follows the file only now that the batch is durable.
  AppliedChanges result;
  if (reloaded) {
    replace_cache(cache, std::move(*reloaded), list, result);
  } else {
    update_cache(cache, list, latest, result);
  }
  if (auto search = held(search_.lock())) {
    if (reloaded) (*search)->clear();
    for (const auto& [id, index] : latest) (*search)->invalidate(id);
  }
  return result;
}

}  // namespace quillet::store
