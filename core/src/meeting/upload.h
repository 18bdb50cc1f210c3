#pragma once
// Uploading one meeting of the journal in one resumable pass: its note on the
// server, its cloud-mode audio chunks, the transcript lines the server lacks
// (in batches of 200), and once everything has arrived the finish, after which
// the meeting's files are forgotten. Every step records its progress in the
// record at once, so a pass that stops early is simply run again later.
#include "api/client.h"
#include "meeting/host.h"
#include "meeting/journal.h"

#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <vector>

namespace quillet::meeting::upload {

// The log target of the upload's lines.
constexpr std::string_view kLog = "quillet_core::meeting::upload";

inline constexpr size_t kSegmentBatch = 200;

// One pass over the meeting. True only when the server did not know the
// meeting at its finish; false when there is nothing more to do for now.
api::Task<api::ApiResult<bool>> upload_meeting(MeetingHost& host, const api::ApiClient& client, Journal& journal,
                                               Record record);

// Sends the chunks of the meeting's new chunk folder, or with `set_aside` of
// its unsent folder, one by one; each transcribed chunk becomes a transcript
// line. `record` is the pass's copy, replaced by what journal changes return.
api::Task<api::ApiResult<void>> upload_cloud_audio(MeetingHost& host, const api::ApiClient& client, Journal& journal,
                                                   Record& record, bool set_aside);

// The first min(limit, count) values.
std::span<const json::Value> segment_batch(std::span<const json::Value> segments, size_t limit);
// The "seq" members of the segments that are integers of at least 0.
std::set<uint64_t> collect_seqs(const std::vector<json::Value>& segments);

}  // namespace quillet::meeting::upload
