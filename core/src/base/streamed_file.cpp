#include "base/streamed_file.h"

#include "base/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quillet::base {

tl::expected<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(last_error());
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    auto error = S_ISDIR(info.st_mode) ? std::make_error_code(std::errc::is_a_directory) : last_error();
    ::close(fd);
    return tl::unexpected(error);
  }
  return FileReader(fd, static_cast<std::uint64_t>(info.st_size));
}

FileReader::FileReader(FileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

tl::expected<std::string, std::error_code> FileReader::next(std::size_t piece) {
  std::string out(piece, '\0');
  for (;;) {
    ssize_t n = ::read(fd_, out.data(), piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(last_error());
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
}

tl::expected<std::string, std::error_code> FileReader::read_rest() {
  std::string out;
  for (;;) {
    auto piece = next(65536);
    if (!piece) return tl::unexpected(piece.error());
    if (piece->empty()) return out;
    out += *piece;
  }
}

tl::expected<PendingFile, std::error_code> PendingFile::create(std::filesystem::path target,
                                                               std::filesystem::path temp) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(last_error());
  return PendingFile(fd, std::move(target), std::move(temp));
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      written_(other.written_),
      committed_(std::exchange(other.committed_, true)) {}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_.c_str());
}

tl::expected<void, std::error_code> PendingFile::write(std::string_view bytes) {
  if (auto ok = write_all(fd_, bytes); !ok) return ok;
  written_ += bytes.size();
  return {};
}

tl::expected<void, std::error_code> PendingFile::commit() {
  if (::fsync(fd_) != 0) return tl::unexpected(last_error());
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return tl::unexpected(last_error());
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return tl::unexpected(last_error());
  committed_ = true;
  sync_folder(target_.parent_path());
  return {};
}

}  // namespace quillet::base
