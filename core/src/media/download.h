#pragma once
// A server media file streamed to disk: the answer's body goes piece by piece
// into a temporary file next to the target, which is flushed and renamed over
// the target once the whole body is in. The body never sits in memory whole,
// and a download that stops part way leaves nothing under the target's name.
#include "api/client.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillet::media {

// Failures of this machine's files are Transport errors whose text begins
// with this prefix; everything else is the request's own ApiError.
inline constexpr std::string_view kLocalFilePrefix = "local file: ";
api::ApiError local_file_error(std::string_view text);
bool is_local_file_error(const api::ApiError& error);

struct Downloaded {
  std::uint64_t size = 0;
  std::string content_type;
};

// Creates the target's folder when missing, then downloads the key into
// `temp` and moves it over `target`.
api::Task<api::ApiResult<Downloaded>> download_file(const api::ApiClient& client, std::string key,
                                                    std::filesystem::path target, std::filesystem::path temp);

}  // namespace quillet::media
