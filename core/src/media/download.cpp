/*
 * Downloads a stored file by key into a local path through a pending file that is committed only
 * after every chunk has been written. Failures on the local side, such as creating folders or
 * writing, become transport errors whose text starts with a fixed prefix, which
 * is_local_file_error tests for.
 */
#include "media/download.h"

#include "base/streamed_file.h"

namespace quillet::media {

api::ApiError local_file_error(std::string_view text) {
  return api::ApiError::transport(std::string(kLocalFilePrefix) + std::string(text));
}

bool is_local_file_error(const api::ApiError& error) {
  // rfind from position 0 can match only at the start, so this is a prefix test.
  return error.kind == api::ApiError::Kind::Transport && error.text.rfind(kLocalFilePrefix, 0) == 0;
}

api::Task<api::ApiResult<Downloaded>> download_file(const api::ApiClient& client, std::string key,
                                                    std::filesystem::path target, std::filesystem::path temp) {
  auto answer = co_await client.open_file(key);
  if (!answer) co_return tl::unexpected(answer.error());
  Downloaded done{0, api::ApiClient::file_content_type(*answer, key)};

  if (auto made = base::create_folders(target.parent_path()); !made) {
    co_return tl::unexpected(local_file_error(made.error().message()));
  }
  auto file = base::PendingFile::create(target, temp);
  if (!file) co_return tl::unexpected(local_file_error(file.error().message()));
  for (;;) {
    auto piece = co_await answer->read_chunk();
    if (!piece) co_return tl::unexpected(api::ApiError::from_http_error(piece.error()));
    // A successful read that holds no piece marks the end of the body.
    if (!*piece) break;
    if (auto ok = file->write(**piece); !ok) co_return tl::unexpected(local_file_error(ok.error().message()));
  }
  if (auto ok = file->commit(); !ok) co_return tl::unexpected(local_file_error(ok.error().message()));
  done.size = file->written();
  co_return done;
}

}  // namespace quillet::media
