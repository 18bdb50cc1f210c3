#pragma once
// Spoken test audio made on the spot: espeak-ng speaks a script, sox turns it into
// 16 kHz mono 16-bit samples. And word-level comparison of a transcript with its script.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillet::meeting_audio::testing {

// The voice the fixtures use: a US English voice that the installed model hears well.
inline constexpr const char* kFixtureVoice = "en-us+f2";

// Writes `script` spoken at `words_per_minute` as a 16 kHz mono 16-bit WAV file at
// `wav`. Throws when espeak-ng or sox fails.
void speak_to_wav(const std::string& script, const std::filesystem::path& wav,
                  int words_per_minute = 140);
// The same as raw samples, with `silence_ms` of silence before and after.
std::vector<int16_t> speak(const std::string& script, int words_per_minute = 140,
                           int silence_ms = 500);

// Lower-case words of a text, punctuation dropped.
std::vector<std::string> words_of(const std::string& text);
// How many words the two texts share in the same order (longest common subsequence).
size_t common_words_in_order(const std::string& a, const std::string& b);
// Word error rate of `heard` against `script`: (substitutions + deletions +
// insertions) / words of the script.
double word_error_rate(const std::string& script, const std::string& heard);

}  // namespace quillet::meeting_audio::testing
