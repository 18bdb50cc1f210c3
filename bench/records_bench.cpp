// Notes per second for reading and writing 10,000 notes of about 2 KB each,
// with plain nlohmann::json::parse of the same texts as the yardstick.
#include "api/models/note.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace {

using quillet::api::models::Note;

constexpr int kNotes = 10'000;

// A note with the usual mix: text, tags, links, images, data and a kept unknown key.
std::string note_text(int i) {
  // The raw string keeps \" and \n as backslash sequences, so once the body sits inside the JSON
  // "text" string they parse as an escaped quote and a newline. Lines are added until the body
  // reaches 1400 characters, and each line's number is the body's length before that line, so
  // every line differs.
  std::string body;
  while (body.size() < 1400) {
    body += fmt::format(R"(Line {} of note {}: agenda, \"decisions\" and next steps.\n)", body.size(), i);
  }
  // Doubled braces are fmt escapes for literal JSON braces. {0} is the note number, reused in the
  // id, keys, revision and version, and {1} is the body.
  return fmt::format(
      R"({{"localRevision":{0},"localOwner":"5f0c2b7e9a1d4c3b2a190807","id":"n{0}","type":"meeting",)"
      R"("data":{{"status":"done","lengthMin":30,"calendarKey":"k{0}"}},"text":"{1}","title":"Weekly sync {0}",)"
      R"("tags":["team","weekly","notes"],"links":[{{"url":"https://example.test/{0}","title":"Agenda"}}],)"
      R"("images":[{{"key":"5f0c2b7e9a1d4c3b2a190807/img-{0}.png","width":1280,"height":720}}],)"
      R"("topicRefs":["t1","t2"],"topicOrder":{0}.5,"createdAt":"2024-05-01T10:00:00.123+02:00",)"
      R"("updatedAt":"2024-05-01T11:00:00Z","activityAt":"2024-05-01T11:00:00Z","version":{0},)"
      R"("clientId":"meeting-{0}","isShared":false}})",
      i, body);
}

// The texts are built once, on the first call, and shared by all four benchmarks. Each benchmark
// calls this before its timed loop, so generating the texts is never timed.
const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v;
    v.reserve(kNotes);
    for (int i = 0; i < kNotes; ++i) v.push_back(note_text(i));
    return v;
  }();
  return all;
}

// The write benchmarks start from these notes, parsed once from the same texts. value() is taken
// directly, so every text must parse for this list to exist.
const std::vector<Note>& notes() {
  static const std::vector<Note> all = [] {
    std::vector<Note> v;
    v.reserve(kNotes);
    for (const auto& t : texts()) v.push_back(Note::from_json(t).value());
    return v;
  }();
  return all;
}

// All four benchmarks report the same counters: items are iterations times 10,000, and bytes are
// iterations times the total length of the input texts. For example, 3 iterations count 30,000
// items. The write benchmarks therefore count input bytes, not the bytes they produce.
void set_counters(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kNotes);
  size_t bytes = 0;
  for (const auto& t : texts()) bytes += t.size();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ReadNotes(benchmark::State& state) {
  const auto& all = texts();
  for (auto _ : state) {
    for (const auto& t : all) {
      auto note = Note::from_json(t);
      // A failed parse marks the run as errored, with the parse error's text.
      if (!note) state.SkipWithError(note.error().display().c_str());
      benchmark::DoNotOptimize(note);
    }
  }
  set_counters(state);
}
BENCHMARK(BM_ReadNotes)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const auto& all = texts();
  for (auto _ : state) {
    for (const auto& t : all) {
      auto value = nlohmann::json::parse(t);
      benchmark::DoNotOptimize(value);
    }
  }
  set_counters(state);
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_WriteNotes(benchmark::State& state) {
  const auto& all = notes();
  // One string is reused and only cleared between notes, so its capacity stays. After the first
  // few notes, writing seldom needs to grow the buffer.
  std::string out;
  for (auto _ : state) {
    for (const auto& note : all) {
      out.clear();
      auto ok = note.to_json(out);
      benchmark::DoNotOptimize(ok);
    }
  }
  set_counters(state);
}
BENCHMARK(BM_WriteNotes)->Unit(benchmark::kMillisecond);

// Builds an in-memory JSON value for each note instead of text, for comparison with the text
// writer.
void BM_NotesToValue(benchmark::State& state) {
  const auto& all = notes();
  for (auto _ : state) {
    for (const auto& note : all) {
      auto value = note.to_value();
      benchmark::DoNotOptimize(value);
    }
  }
  set_counters(state);
}
BENCHMARK(BM_NotesToValue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
