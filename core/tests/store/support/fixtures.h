#pragma once
// Notes and raw rows for store tests.
#include "api/models/note.h"
#include "store/sqlite.h"

#include <string>

namespace quillet::test {

// A minimal valid note; `more` is extra JSON members (without braces), e.g. R"("title":"t")".
api::models::Note make_note(const std::string& id, const std::string& text = "", const std::string& more = "");
std::string note_text(const std::string& id, const std::string& text = "", const std::string& more = "");

int64_t count(store::Database& db, const std::string& sql);
std::string text_of(store::Database& db, const std::string& sql);

}  // namespace quillet::test
