#pragma once
// What the pages receive of the recorder's answers to its single questions:
// the members that the line protocol names, each only when it has the type
// the protocol gives it. Whatever else a recorder writes stays here.
#include "json/value.h"

namespace quillet::recorder {

// "permissions": "type", then the texts "mic", "speech", "system", "engine",
// "os" and "accessibility".
json::Value permissions_for_pages(const json::Value& answer);
// "languages": "type", the text "engine" and "languages", an array of
// {"id": text, "label": text, "ready": boolean} (other elements are left out).
json::Value languages_for_pages(const json::Value& answer);

}  // namespace quillet::recorder
