#pragma once
// Notes for the search tests, built from a few members.
#include "api/models/note.h"

#include <string>
#include <vector>

namespace quillet::test {

struct NoteSpec {
  std::string id = {};
  std::string title = {};
  std::vector<std::string> tags = {};
  std::string text = {};
  std::string data_json = {};    // empty: no data
  int64_t activity_seconds = 0;  // since the epoch
};

api::models::Note search_note(const NoteSpec& spec);

}  // namespace quillet::test
