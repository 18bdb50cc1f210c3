/*
 * Produces spoken test audio and scores transcripts. run starts espeak-ng or sox and throws on any
 * failure. TempDir holds one call's intermediate files and deletes them. speak_to_wav synthesizes
 * and converts speech, and speak then strips the WAV header through sox and pads the samples with
 * silence. words_of splits text into words, which common_words_in_order and word_error_rate
 * compare.
 */
#include "speech_fixture.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>
#include <stdlib.h>

// Passed to posix_spawnp so child processes inherit the test's environment.
extern char** environ;

namespace quillet::meeting_audio::testing {

namespace fs = std::filesystem;

namespace {

// Takes argv by value so data() yields the mutable char* pointers that spawn expects, alive for
// the whole call.
void run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp looks args[0] up on PATH.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Exiting on a signal or with a nonzero status both count as failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quillet-speech-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() {
    std::error_code error;
    fs::remove_all(path, error);
  }
};

}  // namespace

void speak_to_wav(const std::string& script, const fs::path& wav, int words_per_minute) {
  TempDir dir;
  const fs::path spoken = dir.path / "spoken.wav";
  run({"espeak-ng", "-v", kFixtureVoice, "-s", std::to_string(words_per_minute), "-w",
       spoken.string(), script});
  // Quieter than espeak-ng's full scale, as a microphone would hear it.
  run({"sox", "-q", spoken.string(), "-r", "16000", "-c", "1", "-b", "16", "-e",
       "signed-integer", wav.string(), "vol", "0.3"});
}

std::vector<int16_t> speak(const std::string& script, int words_per_minute, int silence_ms) {
  TempDir dir;
  const fs::path wav = dir.path / "speech.wav";
  const fs::path raw = dir.path / "speech.raw";
  speak_to_wav(script, wav, words_per_minute);
  run({"sox", "-q", wav.string(), "-t", "raw", raw.string()});
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // At 16 samples a millisecond, the default 500 ms puts 8000 zero samples on each side.
  const size_t pad = static_cast<size_t>(silence_ms) * 16;
  std::vector<int16_t> samples(pad + bytes.size() / 2 + pad, 0);
  // bytes.size() / 2 drops a stray odd byte. Raw samples are read in the machine's byte order.
  std::copy_n(reinterpret_cast<const int16_t*>(bytes.data()), bytes.size() / 2,
              samples.begin() + static_cast<std::ptrdiff_t>(pad));
  return samples;
}

// Words are runs of letters, digits and apostrophes, lower-cased: "Don't stop!" gives "don't" and
// "stop".
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  // Flushes a word that runs to the end of the text.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

size_t common_words_in_order(const std::string& a, const std::string& b) {
  const auto x = words_of(a);
  const auto y = words_of(b);
  // table[i][j] holds the answer for the first i words of a and the first j of b: "a b c" against
  // "a c" ends at 2.
  std::vector<std::vector<size_t>> table(x.size() + 1, std::vector<size_t>(y.size() + 1, 0));
  for (size_t i = 1; i <= x.size(); ++i) {
    for (size_t j = 1; j <= y.size(); ++j) {
      table[i][j] = x[i - 1] == y[j - 1] ? table[i - 1][j - 1] + 1
                                         : std::max(table[i - 1][j], table[i][j - 1]);
    }
  }
  return table[x.size()][y.size()];
}

// Word-level edit distance kept in two rows: script "a b c" against heard "a x c d" costs one
// substitution and one insertion, giving 2/3.
double word_error_rate(const std::string& script, const std::string& heard) {
  const auto reference = words_of(script);
  const auto hypothesis = words_of(heard);
  // An empty script would divide by zero, so it scores 0 or 1.
  if (reference.empty()) return hypothesis.empty() ? 0.0 : 1.0;
  std::vector<size_t> previous(hypothesis.size() + 1);
  std::vector<size_t> row(hypothesis.size() + 1);
  // The first row costs j insertions.
  for (size_t j = 0; j <= hypothesis.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= reference.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= hypothesis.size(); ++j) {
      const size_t substitute = previous[j - 1] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1);
      row[j] = std::min({substitute, previous[j] + 1, row[j - 1] + 1});
    }
    // After the swap, previous holds the last finished row, so the final row is read from
    // previous.
    std::swap(previous, row);
  }
  return static_cast<double>(previous[hypothesis.size()]) / static_cast<double>(reference.size());
}

}  // namespace quillet::meeting_audio::testing
