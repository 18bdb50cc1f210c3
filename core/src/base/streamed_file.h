#pragma once
// Files that are too large to hold in memory, read and written piece by
// piece: a file read as a stream of pieces of known total length, and a file
// written under a temporary name that only takes its real name, flushed to
// disk, once it is complete. A file that is never completed leaves nothing
// behind under either name.
#include "base/file_replace.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quillet::base {

// An open file read from its start, in pieces of at most `piece` bytes.
class FileReader {
 public:
  static tl::expected<FileReader, std::error_code> open(const std::filesystem::path& path);
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  ~FileReader();

  std::uint64_t size() const { return size_; }  // at opening
  // The next piece; an empty text at the end.
  tl::expected<std::string, std::error_code> next(std::size_t piece);
  // The rest of the file.
  tl::expected<std::string, std::error_code> read_rest();

 private:
  FileReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// A file being written to `temp`, to be moved over `target` by commit().
// Dropped before commit(), it removes `temp`.
class PendingFile {
 public:
  static tl::expected<PendingFile, std::error_code> create(std::filesystem::path target, std::filesystem::path temp);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile();

  const std::filesystem::path& temp_path() const { return temp_; }
  std::uint64_t written() const { return written_; }
  tl::expected<void, std::error_code> write(std::string_view bytes);
  // fsync, rename over the target, fsync of the folder. After a failure the
  // temporary file is removed all the same (when the object goes).
  tl::expected<void, std::error_code> commit();

 private:
  PendingFile(int fd, std::filesystem::path target, std::filesystem::path temp)
      : fd_(fd), target_(std::move(target)), temp_(std::move(temp)) {}
  int fd_ = -1;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::uint64_t written_ = 0;
  bool committed_ = false;
};

}  // namespace quillet::base
