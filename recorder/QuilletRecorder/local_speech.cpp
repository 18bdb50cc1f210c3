#include "QuilletRecorder/local_speech.h"

namespace quillet::recorder {

std::unique_ptr<LocalSpeech> make_local_speech() { return nullptr; }

}  // namespace quillet::recorder
