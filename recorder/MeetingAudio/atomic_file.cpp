/*
 * Writes a file by way of a hidden temporary file beside it, which is flushed and then renamed
 * into place. It also checks or creates the audio directory, refusing a path that is not absolute
 * and normalised and refusing anything at that path that is a symbolic link or not a directory.
 * Both functions report failure as text that names the path and, where a system call failed, its
 * strerror message.
 */
#include "MeetingAudio/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "MeetingAudio/line_writer.h"

namespace quillet::meeting_audio {

namespace {

std::string errno_text(const std::string& what, int error) {
  return fmt::format("{}: {}", what, std::strerror(error));
}

}  // namespace

tl::expected<void, std::string> write_file_atomically(const std::string& path, std::string_view data) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // For "/a/b.wav" the temporary is "/a/.b.wav.XXXXXX", in the target's own directory, so the
  // rename never crosses file systems; a path without a slash uses ".".
  std::string temp = dir + "/." + name + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return tl::unexpected(errno_text("could not create " + path, errno));
  bool ok = write_all(fd, data.data(), data.size());
  // errno is saved here so that the later fsync, close and rename calls cannot overwrite the cause
  // of the first failure; only that first cause is reported.
  int error = errno;
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    error = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  // The target is touched only by the rename, so on any failure it keeps its earlier content and
  // only the temporary is removed.
  if (!ok) {
    ::unlink(temp.c_str());
    return tl::unexpected(errno_text("could not write " + path, error));
  }
  return {};
}

tl::expected<void, std::string> prepare_audio_directory(const std::string& path) {
  auto refuse = [&](const std::string& why) {
    return tl::unexpected(fmt::format("audio directory \"{}\": {}", path, why));
  };
  if (path.find('\0') != std::string::npos) return refuse("contains a NUL character");
  if (path.empty() || path.front() != '/') return refuse("not an absolute path");
  if (path.size() > 1 && path.back() == '/') return refuse("not a normalised path");
  // Every component must be a plain name: no "", ".", or "..".
  size_t start = 1;
  // Running to start == size makes a trailing empty part visible, so "/a//b", "/a/./b" and even
  // "/" fail here.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return refuse("not a normalised path");
    start = end + 1;
  }
  if (path == "/") return refuse("not a directory that can be made");

  struct stat st {};
  // lstat rather than stat, so a symbolic link at the path is seen and refused instead of being
  // followed.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return refuse("is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return refuse("not a directory");
    return {};
  }
  if (errno != ENOENT) return tl::unexpected(errno_text(fmt::format("audio directory \"{}\"", path), errno));
  // EEXIST is tolerated because something may have appeared between the lstat and mkdir; the
  // second lstat below decides whether it is acceptable.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return tl::unexpected(errno_text(fmt::format("could not create audio directory \"{}\"", path), errno));
  }
  // Someone may have raced a link into place.
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    return refuse("not a directory");
  }
  return {};
}

}  // namespace quillet::meeting_audio
