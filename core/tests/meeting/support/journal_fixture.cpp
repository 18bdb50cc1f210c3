/*
 * Helpers that lay out journal state on disk the way the program or the recorder would. They cover
 * a template finished record, raw file writes and reads, chunk description/audio pairs, and
 * transcript lines appended through the journal itself.
 */
#include "journal_fixture.h"

#include <fstream>
#include <sstream>

namespace quillet::meeting::test {

Record JournalTest::record(std::string id, std::string owner) {
  Record r;
  r.platform = "linux";
  r.client_id = std::move(id);
  r.recognition_mode = "local";
  r.owner = std::move(owner);
  r.started_at = "2026-03-01T10:00:00Z";
  r.finished = true;
  return r;
}

void JournalTest::write(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string JournalTest::read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string JournalTest::wav(size_t bytes) {
  // The explicit length of 16 keeps the four embedded zero bytes after "RIFF". The resize then
  // pads with zeros up to the requested size, but never below the header, so wav(10) still returns
  // 16 bytes.
  std::string out("RIFF\0\0\0\0WAVEfmt ", 16);
  out.resize(std::max<size_t>(bytes, out.size()), '\0');
  return out;
}

void JournalTest::chunk(const std::filesystem::path& dir, uint64_t seq, int64_t start_ms, int64_t end_ms,
                        bool with_audio) {
  // The description holds only seq, speaker and a start and end in milliseconds. The file names
  // come from seq, so 3 yields 3.json and 3.wav.
  json::Value d{{"seq", seq}, {"speaker", "me"}, {"startMs", start_ms}, {"endMs", end_ms}};
  write(dir / (std::to_string(seq) + ".json"), d.dump());
  if (with_audio) write(dir / (std::to_string(seq) + ".wav"), wav(100));
}

void JournalTest::transcript(std::string_view id, int count) {
  for (int i = 0; i < count; ++i) {
    json::Value s{{"seq", i}, {"speaker", "me"}, {"startMs", i * 1000}, {"endMs", (i + 1) * 1000},
                  {"text", "line " + std::to_string(i)}};
    // A failed append returns from this helper and marks the test as failed; the calling test body
    // keeps running.
    ASSERT_TRUE(journal.append_segment(id, s));
  }
}

}  // namespace quillet::meeting::test
