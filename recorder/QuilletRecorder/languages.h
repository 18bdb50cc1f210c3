#pragma once
// The "languages" question: the languages a local recording can transcribe.

#include <nlohmann/json.hpp>

namespace quillet::recorder {

class LocalSpeech;

// The "languages" message for the given engine (null: no on-device engine built in).
nlohmann::json languages_message(LocalSpeech* speech);

}  // namespace quillet::recorder
