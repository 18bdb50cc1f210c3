/*
 * Picks the server note a new recording goes into. resolve_target reads an existing note and uses
 * it as it is, gives it a meeting id through update_note, or records into it unchecked when it
 * cannot be read. create_target makes a new note, or keeps the input in a Later target when the
 * server cannot be reached. StartTarget holds the outcome, and client_id_of and record_note_id
 * read its ids whatever its kind. recording_mark builds the data that mark_note sends.
 */
#include "recording/note.h"

#include "runtime/coroutine_warnings.h"
#include "base/log.h"
#include "meeting/journal.h"
#include "meeting/record.h"
#include "recording/ops.h"
#include "runtime/time.h"

namespace quillet::recorder {
namespace {

using api::ApiError;
using api::models::Note;


bool accepted(const std::optional<std::string>& client_id) {
  // Only a present id that passes valid_recording_id is accepted.
  return client_id && meeting::valid_recording_id(*client_id);
}

// A note that cannot take a recording: not a meeting note, one whose data
// already has a status, or one in the trash.
bool taken(const Note& note) {
  if (note.type != "meeting") return true;
  // Any "status" key in a data object counts as taken, whatever its value.
  if (note.data && note.data->is_object() && note.data->contains("status")) return true;
  return note.deleted_at.has_value();
}

StartTarget note_target(Note note, bool created) {
  StartTarget target;
  target.kind = StartTarget::Kind::Note;
  target.note = std::move(note);
  target.created = created;
  return target;
}

}  // namespace

std::optional<std::string> StartTarget::record_note_id() const {
  switch (kind) {
    case Kind::Note: return note->id;
    case Kind::Unchecked: return note_id;
    case Kind::Later: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> StartTarget::created_note_id() const {
  if (kind == Kind::Note && created) return note->id;
  return std::nullopt;
}

bool unreachable_failure(const ApiError& error) {
  using Kind = ApiError::Kind;
  // Failures that mean the server cannot be reached now: offline, rate limited, transport, or a
  // server status of 500 or more; a 4xx is not one.
  return error.kind == Kind::Offline || error.kind == Kind::RateLimited || error.kind == Kind::Transport ||
         (error.kind == Kind::Server && error.status >= 500);
}

runtime::Task<TargetResult> resolve_target(const api::ApiClient& client, std::string note_id,
                                           std::optional<std::string> client_id,
                                           std::chrono::steady_clock::duration wait) {
  auto read = co_await runtime::with_timeout(wait, client.get_note(note_id));
  if (read && *read) {
    Note note = std::move(**read);
    if (taken(note)) co_return tl::unexpected(error::IpcError::recorder("recorded"));
    if (accepted(note.client_id)) co_return note_target(std::move(note), false);
    // The note has no valid meeting id; it is patched with the input that with_recording_id
    // builds, and `sent` keeps the id in that input.
    auto input = with_recording_id(note);
    const std::string sent = input.client_id.value_or("");
    auto patched = co_await client.update_note(note_id, std::move(input));
    if (!patched) co_return tl::unexpected(error::IpcError::from_api(patched.error()));
    // The patch must come back with exactly the id that was sent; any other id answers "recorded".
    if (!accepted(patched->client_id) || *patched->client_id != sent) {
      co_return tl::unexpected(error::IpcError::recorder("recorded"));
    }
    co_return note_target(std::move(*patched), false);
  }
  // Treated as unread: a timeout, an unreachable server, or NotFound when the caller brought a
  // client id. A NotFound without a client id is returned as an error.
  const bool unread = !read || unreachable_failure(read->error()) ||
                      (read->error().kind == ApiError::Kind::NotFound && client_id.has_value());
  if (!unread) co_return tl::unexpected(error::IpcError::from_api(read->error()));
  StartTarget target;
  target.kind = StartTarget::Kind::Unchecked;
  target.note_id = note_id;
  // The caller's valid client id is kept; otherwise a new one is made.
  target.client_id = accepted(client_id) ? *client_id : meeting::new_client_id();
  QLOG_INFO(kLog, "meeting {}: note {} not read, recorded into it unchecked", target.client_id, note_id);
  co_return target;
}

runtime::Task<TargetResult> create_target(const api::ApiClient& client, api::models::NoteInput input,
                                          std::chrono::steady_clock::duration wait) {
  const std::string sent = input.client_id.value_or("");
  auto created = co_await runtime::with_timeout(wait, client.create_note(input));
  if (created && *created) {
    Note note = std::move(**created);
    // The server's client id names journal files and the audio folder: only
    // the meeting id that was sent may do that.
    if (!accepted(note.client_id) || *note.client_id != sent) {
      const std::string reason = note.client_id ? "meeting with another clientId" : "meeting without clientId";
      // A note just made with a foreign or missing id is deleted first, and failures of that
      // delete are ignored.
      co_await delete_meeting_note(client, note.id);
      co_return tl::unexpected(error::IpcError::internal(reason));
    }
    co_return note_target(std::move(note), true);
  }
  // An answer from the server that is not an unreachable failure is returned as the error. A
  // timeout (created empty) or an unreachable failure leads to a Later target.
  if (created && !unreachable_failure((*created).error())) {
    co_return tl::unexpected(error::IpcError::from_api((*created).error()));
  }
  QLOG_INFO(kLog, "meeting: the server is not there, the note is made later: {}",
                  created ? (*created).error().display() : std::string("no answer in time"));
  StartTarget target;
  target.kind = StartTarget::Kind::Later;
  target.input = std::move(input);
  co_return target;
}

tl::expected<std::string, error::IpcError> client_id_of(const StartTarget& target) {
  switch (target.kind) {
    case StartTarget::Kind::Note:
      if (!target.note->client_id) return tl::unexpected(error::IpcError::internal("meeting without clientId"));
      return *target.note->client_id;
    case StartTarget::Kind::Unchecked: return target.client_id;
    // For Later the id is the one in the input, or an empty string when the input has none.
    case StartTarget::Kind::Later: return target.input->client_id.value_or("");
  }
  return tl::unexpected(error::IpcError::internal("meeting without clientId"));
}

json::Value recording_mark(const std::string& mode, const std::string& started_at, const std::string& language,
                           bool system) {
  // "mic" is always a source; system=true gives ["mic","system"].
  json::Value sources = json::Value::array({"mic"});
  if (system) sources.push_back("system");
  return {{"language", language}, {"recognitionMode", mode}, {"recordedOn", meeting::kPlatform},
          {"sources", sources},   {"startedAt", started_at}, {"status", "recording"}};
}

runtime::Task<api::ApiResult<Note>> mark_note(const api::ApiClient& client, std::string note_id, json::Value mark,
                                              std::chrono::steady_clock::duration wait) {
  auto marked = co_await runtime::with_timeout(wait, client.patch_data(std::move(note_id), std::move(mark)));
  // A timeout is reported as an offline error, which unreachable_failure counts as unreachable.
  if (!marked) co_return tl::unexpected(ApiError::offline());
  co_return std::move(*marked);
}

runtime::Task<void> delete_meeting_note(const api::ApiClient& client, std::optional<std::string> note_id) {
  if (!note_id) co_return;
  auto segment = api::path_segment(*note_id);
  // An id that path_segment rejects is never sent, and nothing is deleted.
  if (!segment) co_return;
  auto answer = co_await client.request("DELETE", "/api/notes/" + *segment).send();
  // The response is checked but the result is discarded, so a failed delete is not reported.
  if (answer) (void)co_await api::check_response(std::move(*answer));
}

}  // namespace quillet::recorder
