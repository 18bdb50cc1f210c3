/*
 * Implements replace_file with POSIX calls. create_folders makes the target's folders, and
 * write_all fills the temporary file. fsync and close must both succeed before rename moves the
 * file over the target, and sync_folder flushes the folder last. read_file reads a file back in
 * 8192-byte chunks, retrying reads a signal interrupts.
 */
#include "base/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillet::base {

void sync_folder(const std::filesystem::path& dir) {
  // An empty path, which is what parent_path gives for a bare file name, means the current folder.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename has happened either way
  ::close(fd);
}

tl::expected<void, std::error_code> create_folders(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  // The root is its own parent, which ends the recursion.
  if (auto parent = dir.parent_path(); parent != dir) {
    if (auto ok = create_folders(parent); !ok) return ok;
  }
  // EEXIST is accepted, so a folder created by another process between the check and mkdir does
  // not fail the call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(last_error());
  return {};
}

tl::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    // write may take fewer bytes than asked; the rest is written on the next pass.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

tl::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                 const std::filesystem::path& temp_path,
                                                 std::string_view bytes) {
  if (auto ok = create_folders(path.parent_path()); !ok) return ok;
  int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(last_error());
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = tl::unexpected(last_error());
  // close runs even after a failure, but its error is kept only when nothing failed earlier.
  if (::close(fd) != 0 && written) written = tl::unexpected(last_error());
  if (!written) return written;
  // rename replaces path in one step, which requires temp_path to be on the same file system.
  if (::rename(temp_path.c_str(), path.c_str()) != 0) return tl::unexpected(last_error());
  sync_folder(path.parent_path());
  return {};
}

tl::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(last_error());
  std::string out;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto error = last_error();
      ::close(fd);
      return tl::unexpected(error);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace quillet::base
