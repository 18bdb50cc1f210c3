/*
 * Lets one process per user own a lock file and a Unix socket in a private folder, and lets later
 * launches pass it a startup notification id. claim_or_knock checks the folder and tries the lock
 * without waiting. It then either binds the socket and returns a Listener, or connects to the
 * socket and sends one line. The Listener's thread accepts connections, keeps only those from the
 * same user id, reads the "show <id>" line and calls OnKnock. Its destructor stops the thread and
 * releases the lock.
 */
#include "app/single_instance.h"

#include "app/directories.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillet::single_instance {
namespace {

std::string errno_text(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

tl::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // sun_path must hold the path plus its terminating NUL, hence the >= test and the copy of size +
  // 1 bytes.
  if (text.size() >= sizeof(address.sun_path)) return tl::unexpected(fmt::format("socket path too long: {}", text));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// The folder must be ours and closed to everybody else.
tl::expected<void, std::string> check_folder(const std::filesystem::path& folder) {
  if (auto made = directories::create_private(folder); !made)
    return tl::unexpected(fmt::format("cannot create {}: {}", folder.string(), made.error().message()));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in place of the folder fails the S_ISDIR
  // check.
  if (::lstat(folder.c_str(), &st) != 0) return tl::unexpected(errno_text(folder.string()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return tl::unexpected(fmt::format("{} is not a folder of this user", folder.string()));
  // Group or other permission bits are reset to 0700 rather than refused.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return tl::unexpected(errno_text(folder.string()));
  return {};
}

// A startup notification id is short printable text without spaces; anything
// else a peer sends is not one.
constexpr std::size_t kMaxStartupId = 200;

bool valid_startup_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxStartupId) return false;
  // Only bytes from '!' to '~' pass, so a space, a control character or any byte at or above 127
  // makes the id invalid.
  return std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 127; });
}

// The knock's one line, "show" or "show <startup id>", read for a short while
// at most, so that a peer that keeps its end open cannot hold the listener.
std::string read_startup_id(int peer) {
  // 200 ms limit, which SO_RCVTIMEO applies to each recv call.
  timeval limit{0, 200'000};
  ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  char buffer[kMaxStartupId + 8];
  std::size_t length = 0;
  // Reading stops at a newline, end of stream, error or time-out, or when the 208-byte buffer is
  // full.
  while (length < sizeof(buffer)) {
    const ssize_t n = ::recv(peer, buffer + length, sizeof(buffer) - length, 0);
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
    if (std::memchr(buffer, '\n', length) != nullptr) break;
  }
  std::string_view line(buffer, length);
  const auto end = line.find('\n');
  if (end == std::string_view::npos) return {};
  line = line.substr(0, end);
  constexpr std::string_view kShow = "show ";
  // A bare "show\n" fails the prefix check and gives an empty id; "show abc\n" gives "abc".
  if (!line.starts_with(kShow)) return {};
  const std::string_view id = line.substr(kShow.size());
  return valid_startup_id(id) ? std::string(id) : std::string();
}

tl::expected<void, std::string> knock(const std::filesystem::path& socket_path, const std::string& startup_id) {
  auto address = socket_address(socket_path);
  if (!address) return tl::unexpected(address.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return tl::unexpected(errno_text("socket"));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    auto error = errno_text(fmt::format("cannot reach the running instance at {}", socket_path.string()));
    ::close(fd);
    return tl::unexpected(error);
  }
  // An invalid id is left out rather than sent.
  const std::string line = valid_startup_id(startup_id) ? "show " + startup_id + "\n" : std::string("show\n");
  // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE. The knock counts as
  // done whether or not the send went through.
  [[maybe_unused]] auto sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  ::close(fd);
  return {};
}

}  // namespace

Listener::Listener(int lock_fd, int socket_fd, OnKnock on_knock)
    : lock_fd_(lock_fd), socket_fd_(socket_fd), on_knock_(std::move(on_knock)) {
  thread_ = std::thread([this] { serve(); });
}

Listener::~Listener() {
  // Set before the shutdown, so that serve, woken from accept, leaves its loop instead of calling
  // on_knock_.
  stopping_ = true;
  ::shutdown(socket_fd_, SHUT_RDWR);  // wakes the blocked accept
  // Joined before the descriptors are closed, so the thread never uses a closed or reused socket.
  thread_.join();
  ::close(socket_fd_);
  ::close(lock_fd_);
}

void Listener::serve() {
  while (!stopping_) {
    int peer = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    ucred cred{};
    socklen_t length = sizeof(cred);
    // A failed credential query counts as another user.
    const bool same_user =
        ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::getuid();
    const std::string startup_id = same_user ? read_startup_id(peer) : std::string();
    ::close(peer);
    if (same_user && !stopping_) on_knock_(startup_id);
  }
}

tl::expected<std::unique_ptr<Listener>, std::string> claim_or_knock(const std::filesystem::path& folder,
                                                                    Listener::OnKnock on_knock, bool* first,
                                                                    const std::string& startup_id) {
  if (auto checked = check_folder(folder); !checked) return tl::unexpected(checked.error());
  const auto lock_path = folder / "instance.lock";
  const auto socket_path = folder / "instance.sock";

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return tl::unexpected(errno_text(lock_path.string()));
  // Non-blocking: EWOULDBLOCK means another process holds the lock, and any other error fails.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    auto error = errno_text(lock_path.string());
    ::close(lock_fd);
    if (!held) return tl::unexpected(error);
    *first = false;
    if (auto knocked = knock(socket_path, startup_id); !knocked) return tl::unexpected(knocked.error());
    return nullptr;
  }

  // We hold the lock: a socket file left by an ended instance is stale.
  auto address = socket_address(socket_path);
  if (!address) {
    ::close(lock_fd);
    return tl::unexpected(address.error());
  }
  ::unlink(socket_path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::listen(fd, 8) != 0) {
    auto error = errno_text(fmt::format("cannot listen at {}", socket_path.string()));
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return tl::unexpected(error);
  }
  *first = true;
  // The lock descriptor stays open inside the Listener, so the lock lasts as long as the Listener
  // does.
  return std::unique_ptr<Listener>(new Listener(lock_fd, fd, std::move(on_knock)));
}

}  // namespace quillet::single_instance
