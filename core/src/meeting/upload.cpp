/*
 * Runs one resumable upload pass for a meeting record through the Pass class. The pass checks the
 * account, then either retries set-aside audio for a meeting already marked uploaded, or settles
 * its note, uploads cloud audio when the record is in cloud mode, sends transcript segments in
 * batches and posts the finish. Each step that makes progress writes it through the journal and
 * replaces the pass's copy of the record with what the journal returns; when the journal returns
 * no record, the pass ends. The account is checked before and after each server call, and a failed
 * check ends the pass as unauthorized.
 */
#include "meeting/upload.h"

#include "api/body_text.h"
#include "base/log.h"
#include "meeting/json_numbers.h"
#include "meeting/note_name.h"

#include <algorithm>

namespace quillet::meeting::upload {

namespace {

using api::ApiError;
using api::ApiResult;
using api::Task;
using Kind = ApiError::Kind;


// An absent text becomes an explicit JSON null rather than a missing member.
json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

// Only the exact mode string "cloud" selects the audio step; any other value sends transcript
// lines alone.
bool is_cloud(const Record& r) { return r.recognition_mode == "cloud"; }

ApiError transcript_error(const JournalError& e) { return ApiError::transport(e.display()); }

// A note that a recording may write into: a live meeting note that no
// finished or processed meeting has claimed.
bool fit_to_record_into(const api::models::Note& note) {
  // A deleted note, or a note of any type other than "meeting", never qualifies.
  if (note.type != "meeting" || note.deleted_at) return false;
  // Data that is absent, not an object, or an object without "status" qualifies; any "status"
  // member disqualifies the note, whatever its value.
  return !note.data || !note.data->is_object() || !note.data->contains("status");
}

// The input of the meeting's own note, titled after the rejected one.
json::Value own_note_input(const Record& record, const api::models::Note* rejected) {
  std::optional<std::string> title;
  if (rejected) {
    // The rejected note's derived name wins; its own title is used only when name gives nothing
    // and the title is not blank after trimming.
    title = name(*rejected);
    if (!title && rejected->title && !api::trim_white(*rejected->title).empty()) title = rejected->title;
  }
  json::Value data = json::Value::object();
  // Without a usable title the input's data is an empty object; with one, both title and autoTitle
  // carry it.
  if (title) data = json::Value{{"title", *title}, {"autoTitle", *title}};
  return json::Value{{"type", "meeting"}, {"clientId", record.client_id}, {"data", data}};
}

// The state of one pass: the host, client, journal and the pass's copy of the record.
class Pass {
 public:
  Pass(MeetingHost& host, const api::ApiClient& client, Journal& journal, Record record)
      : host_(host), client_(client), journal_(journal), record_(std::move(record)) {}

  Task<ApiResult<bool>> run();

 private:
  // Takes the record a journal change returned; false when the meeting's
  // record is gone, which ends the pass (it would otherwise repeat itself).
  bool keep(std::optional<Record> changed) {
    if (!changed) return false;
    record_ = std::move(*changed);
    return true;
  }
  Task<bool> account() { return host_.require_account(client_, record_.owner); }
  const std::string& id() const { return record_.client_id; }
  // Builds endpoints such as "/api/meetings/<id>/segments" and ".../finish" from the path-encoded
  // client id.
  std::string path(std::string_view tail) const { return "/api/meetings/" + *api::path_segment(id()) + "/" + std::string(tail); }
  // A null code, as sent by cloud_audio on success, tells listeners that the cloud error has
  // cleared.
  void emit_cloud_pending(json::Value code) {
    host_.emit(json::Value{{"type", "cloud_pending"}, {"clientId", id()}, {"noteId", text_or_null(record_.note_id)},
                           {"code", std::move(code)}});
  }

  // Next moves on to the following step; EndFalse ends the pass with false and leaves the rest for
  // a later pass; Gone means a journal change found no record. run ends with false on both
  // EndFalse and Gone.
  enum class Step { Next, EndFalse, Gone };
  Task<ApiResult<bool>> retry_set_aside();
  Task<ApiResult<Step>> note_step();
  Task<ApiResult<Step>> check_note();
  Task<ApiResult<Step>> own_note(const api::models::Note* rejected);
  Task<ApiResult<Step>> create_note();
  Task<ApiResult<Step>> send_mark();
  Task<ApiResult<Step>> cloud_audio();
  Task<ApiResult<Step>> send_segments();
  Task<ApiResult<bool>> complete();

  MeetingHost& host_;
  const api::ApiClient& client_;
  Journal& journal_;
  Record record_;
};

Task<ApiResult<bool>> Pass::run() {
  // The id is checked before any server call or request path uses it.
  if (!valid_recording_id(id())) co_return tl::unexpected(ApiError::malformed("invalid meeting id"));
  if (!co_await account()) co_return tl::unexpected(ApiError::unauthorized());
  // A meeting already marked uploaded has only set-aside audio left, so the note, segment and
  // finish steps are skipped.
  if (record_.uploaded) co_return co_await retry_set_aside();

  auto note = co_await note_step();
  if (!note) {
    const ApiError& e = note.error();
    // Offline, transport and server errors with status 500 or above count as a lost connection;
    // for example 503 does, while 404 does not.
    const bool lost_connection =
        e.kind == Kind::Offline || e.kind == Kind::Transport || (e.kind == Kind::Server && e.status >= 500);
    // The cloud_pending event is sent only if the record still exists after being marked offline.
    // The note step's error is returned either way.
    if (lost_connection && is_cloud(record_) && keep(journal_.set_cloud_offline(id()))) {
      emit_cloud_pending("cloud_offline");
    }
    co_return tl::unexpected(note.error());
  }
  if (*note != Step::Next) co_return false;

  // Cloud audio goes before the segments, so that the transcript lines made from its chunks are
  // among those sent next.
  if (is_cloud(record_)) {
    auto audio = co_await cloud_audio();
    if (!audio) co_return tl::unexpected(audio.error());
    if (*audio != Step::Next) co_return false;
  }
  auto sent = co_await send_segments();
  if (!sent) co_return tl::unexpected(sent.error());
  if (*sent != Step::Next) co_return false;
  co_return co_await complete();
}

Task<ApiResult<bool>> Pass::retry_set_aside() {
  // With set_aside true, the chunks of the unsent folder are sent again.
  auto audio = co_await upload_cloud_audio(host_, client_, journal_, record_, /*set_aside*/ true);
  if (!audio) co_return tl::unexpected(audio.error());
  // Chunks still unsent after the attempt push the next try back by 86,400 s, one day from now in
  // UTC; with none left, the meeting is forgotten. The pass ends false either way.
  if (!journal_.unsent_chunks(id()).empty()) {
    const auto now = base::DateTime::now_utc();
    const auto tomorrow = base::DateTime::from_unix(now.unix_seconds() + 86'400, now.nanos());
    journal_.set_retry_after(id(), rfc3339(tomorrow));
  } else {
    journal_.forget(id());
  }
  co_return false;
}

Task<ApiResult<Pass::Step>> Pass::note_step() {
  // A note id with a pending check is verified before any mark is sent to it.
  if (record_.note_id && record_.pending_check) {
    auto checked = co_await check_note();
    if (!checked || *checked != Step::Next) co_return checked;
  }
  // Tested against the record the check left behind, since the check replaces record_ with what
  // the journal returned.
  if (!record_.note_id) {
    auto created = co_await create_note();
    if (!created || *created != Step::Next) co_return created;
  }
  // A pending mark is sent only when a note id exists; otherwise the note step simply continues.
  if (record_.note_id) co_return co_await send_mark();
  co_return Step::Next;
}

Task<ApiResult<Pass::Step>> Pass::check_note() {
  // Checking the account around the fetch means a reply that arrives after the account changed is
  // dropped as unauthorized.
  if (!co_await account()) co_return tl::unexpected(ApiError::unauthorized());
  auto fetched = co_await client_.get_note(*record_.note_id);
  if (!co_await account()) co_return tl::unexpected(ApiError::unauthorized());
  if (!fetched) {
    // Only NotFound is handled here; any other fetch error fails the pass.
    if (fetched.error().kind != Kind::NotFound) co_return tl::unexpected(fetched.error());
    if (!record_.finished) co_return Step::EndFalse;  // checked again on a later pass
    // A finished meeting whose note has vanished gets a note of its own, untitled because there is
    // no rejected note to name it after.
    co_return co_await own_note(nullptr);
  }
  const api::models::Note& note = *fetched;
  // A deleted note, a note of another type, or a note with a status is replaced by the meeting's
  // own note, titled after it.
  if (!fit_to_record_into(note)) co_return co_await own_note(&note);
  // The note is already claimed by this meeting, so the check settles with no replacement input.
  if (note.client_id == id()) {
    if (!keep(journal_.settle_note_check(id(), std::nullopt))) co_return Step::Gone;
    co_return Step::Next;
  }
  // A note claimed by another valid recording id is left alone, and this meeting gets its own
  // note.
  if (note.client_id && valid_recording_id(*note.client_id)) co_return co_await own_note(&note);

  // A meeting note that no recording has claimed: adopt it.
  auto input = api::models::NoteInput::from_note(note);
  // Adoption writes this meeting's client id into the note's current content and sends it back.
  input.client_id = id();
  if (!co_await account()) co_return tl::unexpected(ApiError::unauthorized());
  auto adopted = co_await client_.update_note(note.id, std::move(input));
  if (!adopted) co_return tl::unexpected(adopted.error());
  // If the server's reply does not carry this id, the adoption did not take, and the meeting gets
  // its own note.
  if (adopted->client_id != id()) co_return co_await own_note(&note);
  if (!keep(journal_.settle_note_check(id(), std::nullopt))) co_return Step::Gone;
  co_return Step::Next;
}

Task<ApiResult<Pass::Step>> Pass::own_note(const api::models::Note* rejected) {
  QLOG_INFO(kLog, "meeting {}: note {} is not one to record into, made a meeting of its own", id(),
            record_.note_id.value_or(""));
  // The input is handed to settle_note_check as the note the meeting should have instead.
  if (!keep(journal_.settle_note_check(id(), own_note_input(record_, rejected)))) co_return Step::Gone;
  co_return Step::Next;
}

Task<ApiResult<Pass::Step>> Pass::create_note() {
  if (!record_.pending_create) co_return Step::Next;  // the meeting goes up without a note
  auto input = api::models::NoteInput::from_value(*record_.pending_create);
  // A stored pending input that does not parse fails the pass as malformed.
  if (!input) co_return tl::unexpected(ApiError::malformed(input.error().display()));
  if (!co_await account()) co_return tl::unexpected(ApiError::unauthorized());
  auto created = co_await client_.create_note(std::move(*input));
  if (!co_await account()) co_return tl::unexpected(ApiError::unauthorized());
  if (!created) co_return tl::unexpected(created.error());
  // The new id is written to the journal at once, so that a later pass finds a note id and does
  // not create the note again.
  if (!keep(journal_.set_note_created(id(), created->id))) co_return Step::Gone;
  host_.emit(json::Value{{"type", "note_created"}, {"clientId", id()}, {"noteId", created->id}});
  co_return Step::Next;
}

Task<ApiResult<Pass::Step>> Pass::send_mark() {
  if (!record_.pending_mark) co_return Step::Next;
  // A mark that is not a JSON object is discarded without contacting the server.
  if (!record_.pending_mark->is_object()) {
    if (!keep(journal_.discard_pending_mark(id()))) co_return Step::Gone;
    co_return Step::Next;
  }
  // Copied here so that clear_sent_mark can match exactly the mark that was sent.
  const json::Value mark = *record_.pending_mark;
  if (!co_await account()) co_return tl::unexpected(ApiError::unauthorized());
  auto patched = co_await client_.patch_data(*record_.note_id, mark);
  if (!patched) {
    // A missing note ends the pass with false rather than failing it.
    if (patched.error().kind == Kind::NotFound) co_return Step::EndFalse;
    co_return tl::unexpected(patched.error());
  }
  // Only the mark that was sent goes; a newer one written meanwhile stays.
  if (!keep(journal_.clear_sent_mark(id(), mark))) co_return Step::Gone;
  co_return Step::Next;
}

Task<ApiResult<Pass::Step>> Pass::cloud_audio() {
  auto audio = co_await upload_cloud_audio(host_, client_, journal_, record_, /*set_aside*/ false);
  if (audio) {
    if (!keep(journal_.clear_cloud_error(id()))) co_return Step::Gone;
    emit_cloud_pending(nullptr);
    co_return Step::Next;
  }
  const ApiError& e = audio.error();
  // Unauthorized and NotFound leave no cloud error in the journal; the first fails the pass, the
  // second ends it with false.
  if (e.kind == Kind::Unauthorized) co_return tl::unexpected(e);
  if (e.kind == Kind::NotFound) co_return Step::EndFalse;
  // Later checks override earlier ones: for example RateLimited gives "cloud_busy", while a server
  // error stays "cloud_failed".
  std::string code = "cloud_failed";
  if (e.kind == Kind::Offline || e.kind == Kind::Transport) code = "cloud_offline";
  if (e.kind == Kind::RateLimited) code = "cloud_busy";
  if (e.kind == Kind::CreditsExhausted) code = "cloud_credits";
  // The code is emitted only while the record exists; the error is returned either way, so the
  // pass fails.
  if (keep(journal_.set_cloud_error(id(), code))) emit_cloud_pending(code);
  co_return tl::unexpected(e);
}

Task<ApiResult<Pass::Step>> Pass::send_segments() {
  auto lines = journal_.segments(id());
  if (!lines) co_return tl::unexpected(transcript_error(lines.error()));
  // record_.sent counts the lines the server has accepted. For example, 450 lines with sent 0 go
  // out in batches of 200, 200 and 50, and sent becomes 200, 400, then 450.
  while (record_.sent < lines->size()) {
    auto batch = segment_batch(std::span<const json::Value>(*lines).subspan(record_.sent), kSegmentBatch);
    json::Value items = json::Value::array();
    for (const json::Value& segment : batch) items.push_back(segment);
    json::Value body{{"segments", std::move(items)}};
    if (!co_await account()) co_return tl::unexpected(ApiError::unauthorized());
    auto answer = co_await api::send_json(client_, "PUT", path("segments"), std::nullopt, std::move(body));
    if (!co_await account()) co_return tl::unexpected(ApiError::unauthorized());
    if (!answer) co_return tl::unexpected(answer.error());
    // Progress is saved after each accepted batch, so a failure resends only the batch that was
    // not accepted.
    if (!keep(journal_.set_sent(id(), record_.sent + batch.size()))) co_return Step::Gone;
  }
  co_return Step::Next;
}

Task<ApiResult<bool>> Pass::complete() {
  // Reloads the record to pick up changes made while the pass ran; if the load fails, the pass's
  // copy is kept.
  if (auto fresh = journal_.load(id())) record_ = std::move(*fresh);
  auto lines = journal_.segments(id());
  if (!lines) co_return tl::unexpected(transcript_error(lines.error()));
  // Only a finished recording whose lines have all been sent is finished on the server; otherwise
  // the pass ends false and a later pass tries again.
  if (!record_.finished || record_.sent < lines->size()) co_return false;
  // Cloud audio chunks still waiting also hold back the finish.
  if (is_cloud(record_) && !journal_.audio_chunks(id()).empty()) co_return false;

  json::Value body{{"endedAt", text_or_null(record_.ended_at)},
                   {"durationSec", record_.duration_sec ? json::Value(*record_.duration_sec) : json::Value()}};
  if (record_.note_id) body["noteId"] = *record_.note_id;
  // lastSeq is sent only when the journal has one.
  if (auto last = journal_.last_seq(id())) body["lastSeq"] = *last;
  if (!co_await account()) co_return tl::unexpected(ApiError::unauthorized());
  auto answer = co_await api::send_json(client_, "POST", path("finish"), std::nullopt, std::move(body));
  if (!co_await account()) co_return tl::unexpected(ApiError::unauthorized());
  if (!answer) {
    // A meeting the server does not know yields true, the only true result of a pass; the journal
    // is left unchanged.
    if (answer.error().kind == Kind::NotFound) co_return true;
    co_return tl::unexpected(answer.error());
  }
  // With unsent chunks left, the meeting is kept and marked uploaded, so the next pass goes
  // straight to retry_set_aside.
  if (!journal_.unsent_chunks(id()).empty()) {
    journal_.set_uploaded(id());
  } else {
    journal_.forget(id());
  }
  if (record_.note_id) host_.finished(*record_.note_id);
  host_.emit(json::Value{{"type", "finished"}, {"clientId", id()}, {"note", std::move(*answer)}});
  // A successful finish also ends false: nothing is left for this pass to do.
  co_return false;
}

// The pass lives in the coroutine's frame for as long as it runs.
Task<ApiResult<bool>> run_pass(Pass pass) { co_return co_await pass.run(); }

}  // namespace

Task<ApiResult<bool>> upload_meeting(MeetingHost& host, const api::ApiClient& client, Journal& journal,
                                     Record record) {
  // run_pass takes the Pass by value into its coroutine frame; calling run() on a temporary here
  // would leave the running coroutine pointing at a destroyed object.
  return run_pass(Pass(host, client, journal, std::move(record)));
}

std::span<const json::Value> segment_batch(std::span<const json::Value> segments, size_t limit) {
  // For example, 50 values with limit 200 yield all 50, and 450 values yield the first 200.
  return segments.first(std::min(limit, segments.size()));
}

std::set<uint64_t> collect_seqs(const std::vector<json::Value>& segments) {
  std::set<uint64_t> out;
  for (const auto& s : segments) {
    // Non-objects, objects without "seq", and values that non_negative_integer rejects are
    // skipped; duplicates collapse in the set.
    if (!s.is_object() || !s.contains("seq")) continue;
    if (auto seq = non_negative_integer(s["seq"])) out.insert(*seq);
  }
  return out;
}

void upload_status(MeetingHost& host, const Journal& journal, const Record& record) {
  // pendingAudio and unsent are chunk counts taken from the journal at the moment of the call.
  host.emit(json::Value{{"type", "upload"},
                        {"clientId", record.client_id},
                        {"noteId", text_or_null(record.note_id)},
                        {"pendingAudio", journal.audio_chunks(record.client_id).size()},
                        {"unsent", journal.unsent_chunks(record.client_id).size()}});
}

}  // namespace quillet::meeting::upload
