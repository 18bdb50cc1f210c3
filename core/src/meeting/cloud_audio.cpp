// Cloud-mode audio: the recorder writes each chunk as <seq>.wav with its
// description <seq>.json; here they go to the server one by one, and the
// transcript segment of each answer becomes a line of the meeting's transcript.
#include "base/log.h"
#include "json/node.h"
#include "meeting/journal_files.h"
#include "meeting/json_numbers.h"
#include "meeting/upload.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace quillet::meeting::upload {

namespace {

using api::ApiError;
using api::ApiResult;
using api::Task;
using Kind = ApiError::Kind;

// Each audio request may take up to five minutes.
constexpr auto kAudioTimeout = std::chrono::seconds(300);
// A chunk's description file is read only up to 65,536 bytes.
constexpr uint64_t kDescriptionLimit = 65'536;
// A chunk holds at most 15 s of 16 kHz mono 16-bit audio (about 480 kB); a
// file far beyond that is not one of the recorder's chunks.
constexpr uint64_t kAudioLimit = 8 * 1024 * 1024;

ApiError io_error(const std::error_code& ec) { return ApiError::transport(ec.message()); }
ApiError io_error(const JournalError& e) { return ApiError::transport(e.display()); }

// The description member as compact JSON text; "null" when missing.
std::string member_text(const json::Value& description, const char* key) {
  // For example, an "endMs" of 4500 is sent as the text "4500", and a missing member as "null".
  return description.contains(key) ? json::to_text(description[key]) : "null";
}

http::MultipartPart text_part(std::string name, std::string text) { return {std::move(name), {}, {}, std::move(text)}; }

// Each form carries text parts for seq, speaker, startMs and endMs. The speaker is sent as empty
// text when it is not a string, and "echoFree" is added only when it is exactly `true`. The audio
// goes last as a WAV file part.
http::Multipart form(uint64_t seq, const json::Value& d, std::string audio) {
  http::Multipart f;
  f.parts.push_back(text_part("seq", std::to_string(seq)));
  f.parts.push_back(text_part("speaker", d.contains("speaker") && d["speaker"].is_string() ? d["speaker"].get<std::string>() : ""));
  f.parts.push_back(text_part("startMs", member_text(d, "startMs")));
  f.parts.push_back(text_part("endMs", member_text(d, "endMs")));
  if (d.contains("echoFree") && d["echoFree"] == true) f.parts.push_back(text_part("echoFree", "true"));
  f.parts.push_back({"file", "meeting.wav", "audio/wav", std::move(audio)});
  return f;
}

// The audio of a chunk when it is a WAV file the program can stand behind: a
// regular file (no link followed), within the size limit, with a RIFF/WAVE header.
enum class AudioCheck { Ok, Missing, Unfit, Unreadable };
AudioCheck read_audio(const std::filesystem::path& path, std::string& out, std::error_code& ec) {
  struct stat st;
  // Any `lstat` failure counts as a missing file; `read_regular` then checks that the path is a
  // regular file.
  if (::lstat(path.c_str(), &st) != 0) return AudioCheck::Missing;
  auto bytes = files::read_regular(path, kAudioLimit);
  if (!bytes) {
    ec = bytes.error();
    // Refusals that mean "not a suitable file" make the chunk Unfit, and it is skipped. Any other
    // read error is Unreadable and ends the run.
    const bool unfit = ec == std::errc::invalid_argument || ec == std::errc::file_too_large ||
                       ec == std::errc::too_many_symbolic_link_levels;
    return unfit ? AudioCheck::Unfit : AudioCheck::Unreadable;
  }
  // The file must hold at least 12 bytes, with "RIFF" at offset 0 and "WAVE" at offset 8.
  if (bytes->size() < 12 || bytes->compare(0, 4, "RIFF") != 0 || bytes->compare(8, 4, "WAVE") != 0) {
    return AudioCheck::Unfit;
  }
  out = std::move(*bytes);
  return AudioCheck::Ok;
}

// The answer's segment when it is the transcript of this chunk.
const json::Value* usable_segment(const json::Value& answer, uint64_t seq) {
  if (!answer.is_object() || !answer.contains("segment")) return nullptr;
  const json::Value& s = answer["segment"];
  if (!s.is_object() || !s.contains("seq") || !s.contains("text") || !s["text"].is_string()) return nullptr;
  // A segment whose "seq" is not this chunk's is not used.
  return non_negative_integer(s["seq"]) == seq ? &s : nullptr;
}

// One pass over a meeting's audio chunks. `record_` refers to the caller's record, and `keep`
// replaces it with each version the journal saves, so the caller ends up with the latest one.
class AudioRun {
 public:
  AudioRun(MeetingHost& host, const api::ApiClient& client, Journal& journal, Record& record, bool set_aside)
      : host_(host), client_(client), journal_(journal), record_(record), set_aside_(set_aside) {}

  Task<ApiResult<void>> run();

 private:
  const std::string& id() const { return record_.client_id; }
  void keep(std::optional<Record> changed) {
    if (changed) record_ = std::move(*changed);
  }
  void status() { upload_status(host_, journal_, record_); }
  // Drops a chunk that will never have a transcript, and counts it.
  void skip(const Chunk& chunk) {
    (void)journal_.remove_audio_chunk(chunk.description, chunk.audio());
    keep(journal_.count_skipped(id()));
    status();
  }
  Task<ApiResult<http::Response>> send(const Chunk& chunk, const json::Value& description, std::string audio);
  ApiResult<void> transcribed(const Chunk& chunk, const json::Value& description, const json::Value& segment);
  void record_lag(const json::Value& description);

  MeetingHost& host_;
  const api::ApiClient& client_;
  Journal& journal_;
  Record& record_;
  bool set_aside_;
};

Task<ApiResult<void>> AudioRun::run() {
  // A run over set-aside chunks retries only those chunks; any other run takes the recorder's
  // regular chunks.
  auto chunks = set_aside_ ? journal_.unsent_chunks(id()) : journal_.audio_chunks(id());
  if (chunks.empty()) co_return ApiResult<void>{};
  auto lines = journal_.segments(id());
  if (!lines) co_return tl::unexpected(io_error(lines.error()));
  // The seqs that already have a transcript line; a chunk with one of these seqs is removed
  // instead of being sent.
  const std::set<uint64_t> known = collect_seqs(*lines);

  for (const Chunk& chunk : chunks) {
    // The account is checked before each chunk and again after each send.
    if (!co_await host_.require_account(client_, record_.owner)) co_return tl::unexpected(ApiError::unauthorized());
    if (known.count(chunk.seq)) {
      // Its line was appended by an earlier run that ended before removing it.
      if (auto removed = journal_.remove_audio_chunk(chunk.description, chunk.audio()); !removed) {
        co_return tl::unexpected(io_error(removed.error()));
      }
      status();
      continue;
    }
    auto text = files::read_regular(chunk.description, kDescriptionLimit);
    if (!text) co_return tl::unexpected(io_error(text.error()));
    auto description = json::parse_value(*text);
    if (!description) co_return tl::unexpected(ApiError::malformed(description.error().display()));
    // The description's "seq" must match the chunk's own seq, or the run stops as malformed.
    if (!description->is_object() || !description->contains("seq") ||
        non_negative_integer((*description)["seq"]) != chunk.seq) {
      co_return tl::unexpected(ApiError::malformed("audio sequence mismatch"));
    }

    std::string audio;
    std::error_code ec;
    switch (read_audio(chunk.audio(), audio, ec)) {
      case AudioCheck::Missing:
        // A missing audio file first goes to `mend_chunk`; the chunk is counted as skipped only
        // when that fails.
        if (!journal_.mend_chunk(id(), chunk.description)) {
          QLOG_WARN(kLog, "meeting {} audio {}: audio file missing, skipped", id(), chunk.seq);
          keep(journal_.count_skipped(id()));
        }
        status();
        continue;
      case AudioCheck::Unfit:
        QLOG_WARN(kLog, "meeting {} audio {}: not a WAV file within {} bytes, skipped", id(), chunk.seq, kAudioLimit);
        skip(chunk);
        continue;
      // A read error ends the run and leaves the chunk in place for the next run.
      case AudioCheck::Unreadable: co_return tl::unexpected(io_error(ec));
      case AudioCheck::Ok: break;
    }

    auto answer = co_await send(chunk, *description, std::move(audio));
    // If the account is no longer held, even a successful answer is dropped and the chunk stays.
    if (!co_await host_.require_account(client_, record_.owner)) co_return tl::unexpected(ApiError::unauthorized());
    if (answer) {
      auto value = co_await api::decode_value(std::move(*answer));
      if (!value) co_return tl::unexpected(value.error());
      const json::Value* segment = usable_segment(*value, chunk.seq);
      if (!segment) co_return tl::unexpected(ApiError::malformed("invalid cloud transcript"));
      if (auto done = transcribed(chunk, *description, *segment); !done) co_return done;
      continue;
    }
    const ApiError& e = answer.error();
    // Non-Server errors get status 0 and fall through to the final `co_return e`.
    const uint16_t status_code = e.kind == Kind::Server ? e.status : 0;
    // A 422 means this chunk will never have a transcript, so it is dropped and counted.
    if (status_code == 422) {
      QLOG_WARN(kLog, "meeting {} audio {}: skipped, {}", id(), chunk.seq, e.display());
      skip(chunk);
      continue;
    }
    // The first refusal moves the chunk aside and keeps it on the device. In a run over set-aside
    // chunks, a refused chunk is only logged and stays where it is.
    if (status_code == 400 || status_code == 409 || status_code == 413 || status_code == 415) {
      if (set_aside_) {
        QLOG_INFO(kLog, "meeting {} audio {}: still refused, {}", id(), chunk.seq, e.display());
        continue;
      }
      QLOG_WARN(kLog, "meeting {} audio {}: refused, kept on this device, {}", id(), chunk.seq, e.display());
      if (auto moved = journal_.set_aside_audio_chunk(id(), chunk.description, chunk.audio()); !moved) {
        co_return tl::unexpected(io_error(moved.error()));
      }
      status();
      continue;
    }
    // Any other error ends the run, and the chunk is tried again next time.
    co_return tl::unexpected(e);
  }
  co_return ApiResult<void>{};
}

Task<ApiResult<http::Response>> AudioRun::send(const Chunk& chunk, const json::Value& description, std::string audio) {
  // The meeting's client id must be usable as a URL path segment, or nothing is sent.
  auto segment = api::path_segment(id());
  if (!segment) co_return tl::unexpected(segment.error());
  api::ApiRequest request = client_.request("POST", "/api/meetings/" + *segment + "/audio");
  request.timeout(kAudioTimeout).body(form(chunk.seq, description, std::move(audio)));
  auto answer = co_await std::move(request).send();
  if (!answer) co_return tl::unexpected(answer.error());
  // Here a 409 refuses the chunk, like 400 or 413; it is no note's conflict
  // and carries no note, so the client's reading of 409 does not apply.
  if (answer->status() == 409) co_return tl::unexpected(ApiError::server(409, "HTTP 409"));
  co_return co_await api::check_response(std::move(*answer));
}

ApiResult<void> AudioRun::transcribed(const Chunk& chunk, const json::Value& description, const json::Value& segment) {
  // The segment is appended before the chunk is removed. If the removal fails, the next run finds
  // its seq among the known lines and removes the chunk without sending it again.
  if (auto appended = journal_.append_segment(id(), segment); !appended) {
    return tl::unexpected(io_error(appended.error()));
  }
  record_lag(description);
  json::Value event = segment;
  event["type"] = "segment";
  event["clientId"] = id();
  // "noteId" is JSON null while the meeting has no note.
  event["noteId"] = record_.note_id ? json::Value(*record_.note_id) : json::Value();
  host_.emit(std::move(event));
  if (auto removed = journal_.remove_audio_chunk(chunk.description, chunk.audio()); !removed) {
    return tl::unexpected(io_error(removed.error()));
  }
  status();
  return {};
}

void AudioRun::record_lag(const json::Value& description) {
  auto started = base::DateTime::parse(record_.started_at);
  // No lag is recorded without a parsable start time and an integer "endMs".
  if (!started || !description.contains("endMs")) return;
  auto end_ms = signed_integer(description["endMs"]);
  if (!end_ms) return;
  const auto now = base::DateTime::now_utc();
  // Whole seconds since the start plus the difference of the nanosecond parts, so the elapsed time
  // keeps its fraction.
  const double since_start = static_cast<double>(now.unix_seconds() - started->unix_seconds()) +
                             (static_cast<double>(now.nanos()) - static_cast<double>(started->nanos())) / 1e9;
  // Started 60.0 s ago with an "endMs" of 45000, the lag is 60.0 − 45.0 = 15.0 s.
  const double lag = since_start - static_cast<double>(*end_ms) / 1000.0;
  // Only lags from 0 up to 604,800 s (one week) are recorded; anything outside that range is
  // ignored.
  if (lag >= 0 && lag <= 604'800) journal_.lag_diagnostic(record_, client_.base_url(), lag);
}

// The run lives in the coroutine's frame for as long as it runs.
Task<ApiResult<void>> run_audio(AudioRun run) { co_return co_await run.run(); }

}  // namespace

Task<ApiResult<void>> upload_cloud_audio(MeetingHost& host, const api::ApiClient& client, Journal& journal,
                                         Record& record, bool set_aside) {
  // The run holds references to `host`, `client`, `journal` and `record`, so each of them must
  // outlive the returned task.
  return run_audio(AudioRun(host, client, journal, record, set_aside));
}

}  // namespace quillet::meeting::upload
