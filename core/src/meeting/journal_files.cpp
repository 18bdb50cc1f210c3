#include "meeting/journal_files.h"

#include "base/file_replace.h"
#include "json/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace quillet::meeting::files {

namespace fs = std::filesystem;

namespace {

using base::last_error;

// Closes the descriptor when it leaves scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

tl::expected<void, std::error_code> read_exact(int fd, char* out, size_t size) {
  while (size > 0) {
    ssize_t n = ::read(fd, out, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    if (n == 0) return tl::unexpected(std::make_error_code(std::errc::io_error));
    out += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// Makes sure the file ends with a complete line: a torn last line is either
// finished (it parses) or cut off (it does not).
tl::expected<void, std::error_code> repair_tail(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return tl::unexpected(last_error());
  const off_t size = st.st_size;
  if (size == 0) return {};
  char last = 0;
  if (::pread(fd, &last, 1, size - 1) != 1) return tl::unexpected(last_error());
  if (last == '\n') return {};
  // Walk back in blocks of 4096 bytes to the last line feed.
  std::string tail;
  off_t position = size;
  off_t cut = 0;
  constexpr off_t kBlock = 4096;
  while (position > 0) {
    const off_t length = std::min(position, kBlock);
    std::string block(static_cast<size_t>(length), '\0');
    if (::lseek(fd, position - length, SEEK_SET) < 0) return tl::unexpected(last_error());
    if (auto ok = read_exact(fd, block.data(), block.size()); !ok) return ok;
    position -= length;
    auto feed = block.rfind('\n');
    if (feed != std::string::npos) {
      tail.insert(0, block, feed + 1);
      cut = position + static_cast<off_t>(feed) + 1;
      break;
    }
    tail.insert(0, block);
  }
  if (json::Value::accept(tail)) {
    if (::lseek(fd, 0, SEEK_END) < 0) return tl::unexpected(last_error());
    return base::write_all(fd, "\n");
  }
  while (::ftruncate(fd, cut) != 0) {
    if (errno != EINTR) return tl::unexpected(last_error());
  }
  return {};
}

}  // namespace

tl::expected<std::string, std::error_code> read_regular(const fs::path& path, uint64_t limit) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (file.fd < 0) return tl::unexpected(last_error());
  struct stat st;
  if (::fstat(file.fd, &st) != 0) return tl::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (static_cast<uint64_t>(st.st_size) > limit) return tl::unexpected(std::make_error_code(std::errc::file_too_large));
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    if (out.size() > limit) return tl::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  return out;
}

std::string segment_line(const json::Value& segment) {
  json::Value line = json::Value::object();
  for (const char* key : {"seq", "speaker", "startMs", "endMs", "text"}) {
    line[key] = segment.is_object() && segment.contains(key) ? segment[key] : json::Value();
  }
  if (segment.is_object() && segment.contains("echoFree") && segment["echoFree"] == true) line["echoFree"] = true;
  std::string text = json::to_text(line);
  text += '\n';
  return text;
}

tl::expected<void, std::error_code> append_line(const fs::path& path, std::string_view line) {
  Fd file{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (file.fd < 0) return tl::unexpected(last_error());
  if (auto ok = repair_tail(file.fd); !ok) return ok;
  if (::lseek(file.fd, 0, SEEK_END) < 0) return tl::unexpected(last_error());
  if (auto ok = base::write_all(file.fd, line); !ok) return ok;
  while (::fsync(file.fd) != 0) {
    if (errno != EINTR) return tl::unexpected(last_error());
  }
  return {};
}

std::vector<json::Value> parse_lines(std::string_view text) {
  std::vector<json::Value> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto value = json::Value::parse(line, nullptr, /*allow_exceptions*/ false);
    if (!value.is_discarded()) out.push_back(std::move(value));
  }
  return out;
}

std::optional<uint64_t> chunk_seq(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json") return std::nullopt;
  std::string_view stem = name.substr(0, dot);
  if (!stem.empty() && stem.front() == '+') stem.remove_prefix(1);
  if (stem.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(stem.data(), stem.data() + stem.size(), value);
  if (ec != std::errc() || end != stem.data() + stem.size()) return std::nullopt;
  return value;
}

}  // namespace quillet::meeting::files
