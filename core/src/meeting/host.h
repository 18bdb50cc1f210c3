#pragma once
// What the meeting upload needs of the program that runs it: whether the
// account is still the meeting's, somewhere to report progress, and word that
// the server accepted a meeting's finish. Recorder control implements it.
#include "api/client.h"
#include "json/value.h"
#include "meeting/journal.h"

#include <string>

namespace quillet::meeting::upload {

class MeetingHost {
 public:
  virtual ~MeetingHost() = default;
  // True while the upload may still act for a meeting of `owner` through
  // `client`: the signed-in user is the owner and the client still speaks for
  // the program's current session. Asked before every request and again after
  // the answers that change the journal; false drops that answer.
  virtual api::Task<bool> require_account(const api::ApiClient& client, const std::string& owner) = 0;
  // An event of the upload, a JSON object with a "type"; returns at once.
  virtual void emit(json::Value event) = 0;
  // The server accepted the finish of the meeting of that note; returns at once.
  virtual void finished(const std::string& note_id) = 0;
};

// Emits {"type": "upload", "clientId", "noteId", "pendingAudio", "unsent"}
// with the chunk counts of the record's two folders.
void upload_status(MeetingHost& host, const Journal& journal, const Record& record);

}  // namespace quillet::meeting::upload
