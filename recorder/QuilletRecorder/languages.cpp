#include "QuilletRecorder/languages.h"

#include "QuilletRecorder/local_speech.h"

namespace quillet::recorder {

nlohmann::json languages_message(LocalSpeech* speech) {
  // Without an on-device engine there is no language to offer.
  return {{"type", "languages"},
          {"engine", speech ? speech->engine() : std::string(kLocalEngineName)},
          {"languages", nlohmann::json::array()}};
}

}  // namespace quillet::recorder
