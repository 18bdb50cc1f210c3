/*
 * Returns the server's state to empty: users, sign-in codes and tokens, libraries, files,
 * meetings, diagnostics and the request log.
 */
#include "state.h"

namespace quillet::test_server {

void State::reset() {
  users_by_email.clear();
  codes.clear();
  tokens.clear();
  libraries = Libraries{};
  files.clear();
  settings = Settings{};
  push_verdicts.clear();
  catalogs = Json::object();
  events.cut();
  meetings.clear();
  meeting_preps.clear();
  diagnostics.clear();
  upload_answers.clear();
  file_pace_ms.clear();
  requests.clear();
}

}  // namespace quillet::test_server
