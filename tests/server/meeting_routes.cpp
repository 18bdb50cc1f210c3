// Recorded meetings: transcript segments in batches, cloud-mode audio chunks
// answered with a transcript segment each, the finish, and diagnostics
// reports. What a meeting received is kept per user and client id.
#include "server.h"

namespace quillet::test_server {
namespace {

// A segments batch larger than this gets 413 before the state is locked, so no segment of it is
// stored.
constexpr std::size_t kMaxBatch = 200;
// Chunks are at most 15 s of 16 kHz mono 16-bit audio; far more is refused.
constexpr std::size_t kMaxAudioBytes = 1024 * 1024;
// The usual WAV header size (12-byte RIFF header, 24-byte fmt chunk, 8-byte data chunk head);
// is_wav needs only 12 bytes, so a 20-byte "RIFF....WAVE" chunk still gets 422.
constexpr std::size_t kWavHeaderBytes = 44;

// Keyed by user id and client id, so user "u1" with client "abc" uses "u1/abc" and two users never
// share a record; the first use creates it empty, with no audio and not finished. Every caller
// holds state.mutex.
Json& meeting(State& state, const User& user, const std::string& client_id) {
  Json& m = state.meetings[user.id + "/" + client_id];
  if (m.is_null()) m = Json{{"segments", Json::array()}, {"audio", 0}, {"finished", false}};
  return m;
}

bool is_wav(const std::string& bytes) {
  // The size test comes first so that compare never reads past the end; bytes 4 to 7 (the RIFF
  // size) are not checked.
  return bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0;
}

// A text part's value read as JSON ("null" for a missing startMs), or the text itself.
Json part_json(const httplib::Request& req, const char* name) {
  // A missing part gives JSON null. Parsing without exceptions turns text that is not JSON into a
  // string: "1200" gives the number 1200, "alice" gives "alice".
  if (!req.has_file(name)) return nullptr;
  Json value = Json::parse(req.get_file_value(name).content, nullptr, false);
  return value.is_discarded() ? Json(req.get_file_value(name).content) : value;
}

}  // namespace

void install_meeting_routes(httplib::Server& http, State& state) {
  http.Put(R"(/api/meetings/([^/]+)/segments)", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    auto body = json_body(req, res);
    if (!body) return;
    if (!body->is_object() || !(*body)["segments"].is_array()) {
      return reply_error(res, 400, "{\"segments\": array} is required");
    }
    const Json& segments = (*body)["segments"];
    if (segments.size() > kMaxBatch) return reply_error(res, 413, "at most 200 segments a batch");
    std::lock_guard lock(state.mutex);
    Json& m = meeting(state, *user, req.matches[1]);
    // Appended as sent, without any check for repeats: sending one batch twice stores its segments
    // twice.
    for (const auto& s : segments) m["segments"].push_back(s);
    reply_json(res, 200, Json{{"received", segments.size()}});
  });

  // Checks run in order (401, 400 form, 413 size, 422 WAV, 400 seq), so an oversized non-WAV chunk
  // gets 413. Only a count is stored; the segment goes back in the answer.
  http.Post(R"(/api/meetings/([^/]+)/audio)", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    if (!req.is_multipart_form_data() || !req.has_file("seq") || !req.has_file("file")) {
      return reply_error(res, 400, "a multipart form with \"seq\" and \"file\" is required");
    }
    const std::string& audio = req.get_file_value("file").content;
    // Exactly 1 MiB (1048576 bytes) passes; one byte more is refused.
    if (audio.size() > kMaxAudioBytes) return reply_error(res, 413, "the audio chunk is too large");
    // A WAV header without its format and data parts cannot be transcribed.
    if (!is_wav(audio) || audio.size() < kWavHeaderBytes) return reply_error(res, 422, "the audio cannot be processed");
    Json seq = part_json(req, "seq");
    // "-1" parses as a signed integer and "2.5" as a float, so both are refused, as is any text
    // that is not JSON.
    if (!seq.is_number_unsigned()) return reply_error(res, 400, "\"seq\" must be a whole number");
    // The text depends only on the chunk's size: 32044 bytes give "heard 32044 bytes". A missing
    // speaker part gives an empty string.
    Json segment{{"seq", seq},
                 {"speaker", req.has_file("speaker") ? req.get_file_value("speaker").content : ""},
                 {"startMs", part_json(req, "startMs")},
                 {"endMs", part_json(req, "endMs")},
                 {"text", "heard " + std::to_string(audio.size()) + " bytes"}};
    // The part's presence is enough; a value of "false" still sets true.
    if (req.has_file("echoFree")) segment["echoFree"] = true;
    std::lock_guard lock(state.mutex);
    Json& m = meeting(state, *user, req.matches[1]);
    // The answered segment is not added to m["segments"], so finish counts only segments sent by
    // PUT.
    m["audio"] = m["audio"].get<int>() + 1;
    reply_json(res, 200, Json{{"segment", segment}});
  });

  http.Post(R"(/api/meetings/([^/]+)/finish)", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    auto body = json_body(req, res);
    if (!body) return;
    if (!body->is_object()) return reply_error(res, 400, "a JSON object is required");
    std::lock_guard lock(state.mutex);
    Json& m = meeting(state, *user, req.matches[1]);
    m["finished"] = true;
    // A second finish overwrites the stored body; "noteId" in the answer is the body's own, or
    // null.
    m["finish"] = *body;
    reply_json(res, 200, Json{{"clientId", req.matches[1]}, {"segments", m["segments"].size()},
                              {"noteId", body->value("noteId", Json())}});
  });

  http.Post("/api/meetings/diagnostics", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    auto body = json_body(req, res);
    if (!body) return;
    if (!body->is_object() || !(*body)["events"].is_array()) {
      return reply_error(res, 400, "{\"events\": array} is required");
    }
    std::lock_guard lock(state.mutex);
    // Kept whole and tied to no user or meeting; the answer counts only the events array.
    state.diagnostics.push_back(*body);
    reply_json(res, 200, Json{{"received", (*body)["events"].size()}});
  });
}

}  // namespace quillet::test_server
