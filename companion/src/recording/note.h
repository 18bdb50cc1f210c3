#pragma once
// The server note a starting meeting records into, and the meeting's client
// id that names its journal files. A given note is read first; without one a
// new meeting note is created while the recorder starts. When the server
// cannot be reached the start goes on and the upload worker finishes the job
// from marks in the journal record.
#include "api/client.h"
#include "api/models/note.h"
#include "api/models/note_input.h"
#include "commands/error.h"
#include "json/value.h"
#include "runtime/runtime.h"

#include <tl/expected.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace quillet::recorder {

struct StartTarget {
  enum class Kind {
    Note,       // read, patched or created; the meeting's client id is the note's
    Unchecked,  // a note id whose note was not read
    Later,      // a meeting note the upload worker creates later
  };
  Kind kind = Kind::Later;
  std::optional<api::models::Note> note;      // Note
  bool created = false;                       // Note: made by this start
  std::string note_id;                        // Unchecked
  std::string client_id;                      // Unchecked
  std::optional<api::models::NoteInput> input;  // Later

  // The note id the records carry: the note's, the unread one, or none.
  std::optional<std::string> record_note_id() const;
  // The note id of a note this start created (to delete after a failed start).
  std::optional<std::string> created_note_id() const;
};

using TargetResult = tl::expected<StartTarget, error::IpcError>;

// Offline, rate limited, transport, or a server error of 500 and above.
bool unreachable_failure(const api::ApiError& error);

// A given note id: read (within `wait`), refused as "recorded" when it is not
// a live meeting note free for a recording, given a client id when it has
// none; recorded into unchecked when it cannot be read (or is not found while
// the start names a client id).
runtime::Task<TargetResult> resolve_target(const api::ApiClient& client, std::string note_id,
                                           std::optional<std::string> client_id,
                                           std::chrono::steady_clock::duration wait);
// No note id: creates the meeting note (within `wait`); unreachable, it is
// made later. A created note whose client id is not the one sent is deleted
// again and fails the start.
runtime::Task<TargetResult> create_target(const api::ApiClient& client, api::models::NoteInput input,
                                          std::chrono::steady_clock::duration wait);
tl::expected<std::string, error::IpcError> client_id_of(const StartTarget& target);

// The note data that marks a meeting as being recorded.
json::Value recording_mark(const std::string& mode, const std::string& started_at, const std::string& language,
                           bool system);
// PATCH the note's data with the mark within `wait`; no answer in time is offline.
runtime::Task<api::ApiResult<api::models::Note>> mark_note(const api::ApiClient& client, std::string note_id,
                                                           json::Value mark,
                                                           std::chrono::steady_clock::duration wait);
// DELETE /api/notes/{id}; the answer and any failure are ignored.
runtime::Task<void> delete_meeting_note(const api::ApiClient& client, std::optional<std::string> note_id);

}  // namespace quillet::recorder
