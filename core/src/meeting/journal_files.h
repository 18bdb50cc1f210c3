#pragma once
// The file-level pieces of the journal: reading a file that must be a regular
// file of bounded size, private folders, the transcript's line form and the
// append with its tail repair, and the chunk file names.
#include "json/value.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillet::meeting::files {

inline constexpr uint64_t kNoLimit = UINT64_MAX;
inline constexpr uint64_t kRecordLimit = 1'048'576;

// The whole file, opened without following a symbolic link. Fails with
// "invalid argument" for anything but a regular file and with "file too
// large" above `limit` bytes.
tl::expected<std::string, std::error_code> read_regular(const std::filesystem::path& path, uint64_t limit);

// The transcript line of a segment: "seq", "speaker", "startMs", "endMs",
// "text" (null when missing) and "echoFree" only when exactly true; keys
// sorted, compact, followed by one line feed.
std::string segment_line(const json::Value& segment);

// Opens (creating it 0600, never following a link) and appends `line`. A last
// line without its line feed is finished when it parses as JSON and cut off
// when it does not. The line is flushed to the disk before this returns.
tl::expected<void, std::error_code> append_line(const std::filesystem::path& path, std::string_view line);

// Every line of the text that parses as JSON, in order; one carriage return
// before a line feed is dropped.
std::vector<json::Value> parse_lines(std::string_view text);

// The sequence number of a chunk description named "<n>.json", or none.
std::optional<uint64_t> chunk_seq(std::string_view file_name);

}  // namespace quillet::meeting::files
