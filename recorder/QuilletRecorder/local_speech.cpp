/*
 * Supplies this build's on-device speech engine as a new SphinxSpeech that the caller owns.
 */
#include "QuilletRecorder/local_speech.h"

#include "QuilletRecorder/sphinx_speech.h"

namespace quillet::recorder {

std::unique_ptr<LocalSpeech> make_local_speech() { return std::make_unique<SphinxSpeech>(); }

}  // namespace quillet::recorder
