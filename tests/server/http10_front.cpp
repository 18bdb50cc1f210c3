/*
 * Relays one request per connection from a client to a backend on loopback and rewrites the
 * exchange into HTTP/1.0 form. serve accepts each connection and hands it to serve_one on a
 * detached thread. serve_one reads the request head with read_head, strips the connection and
 * framing fields with parse_head, reads any Content-Length body, and forwards the request with its
 * own length and "Connection: close". The answer gets an HTTP/1.0 status line and loses its
 * framing fields. Its body is streamed by decoding chunks or by copying until the length or the
 * close, and closing the client then ends the body.
 */
#include "http10_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace quillet::test_server {
namespace {

// read_head checks this before each read, so a buffer may pass it by up to one read (4096 bytes)
// before the head counts as too long.
constexpr std::size_t kHeadLimit = 64 * 1024;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a peer that has gone away return an error instead of raising SIGPIPE. A
    // partial send just shortens the view and the loop sends the rest.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the blank line that ends a head; `rest` keeps what came after it.
bool read_head(int fd, std::string& head, std::string& rest) {
  std::string buffer;
  char piece[4096];
  for (;;) {
    // The whole buffer is searched on each pass, so a separator split across two reads is still
    // found. The head keeps the last field's CRLF (end + 2) so that parse_head sees every line
    // ended, and rest starts after all four bytes and may hold the start of the body.
    if (auto end = buffer.find("\r\n\r\n"); end != std::string::npos) {
      head = buffer.substr(0, end + 2);
      rest = buffer.substr(end + 4);
      return true;
    }
    if (buffer.size() > kHeadLimit) return false;
    ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    // A close (zero) or an error before the blank line means failure.
    if (n <= 0) return false;
    buffer.append(piece, static_cast<std::size_t>(n));
  }
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

struct Head {
  std::string first_line;
  std::string fields;  // "Name: value\r\n" each, without the ones dropped
  // Stays -1 when no Content-Length field was present.
  long long content_length = -1;
  bool chunked = false;
};

// Splits a head; the connection's own fields and the framing are dropped.
Head parse_head(const std::string& head) {
  Head out;
  std::size_t at = head.find("\r\n");
  out.first_line = head.substr(0, at);
  // Each pass takes the text between one CRLF and the next. Example: for "GET / HTTP/1.1\r\nA:
  // b\r\n" (22 bytes), at is 14, the line is "A: b", at becomes 20, and 20 + 2 == 22 ends the
  // loop.
  while (at != std::string::npos && at + 2 < head.size()) {
    std::size_t next = head.find("\r\n", at + 2);
    std::string line = head.substr(at + 2, next - at - 2);
    at = next;
    auto colon = line.find(':');
    std::string name = lower(line.substr(0, colon));
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (name == "content-length") {
      // atoll gives 0 for a value with no leading digits, so such a field counts as an empty body,
      // not an absent one.
      out.content_length = std::atoll(value.c_str());
      continue;
    }
    if (name == "transfer-encoding") {
      // Any mention of "chunked", in any case, marks the body as chunked; the field itself is
      // never passed on.
      out.chunked = lower(value).find("chunked") != std::string::npos;
      continue;
    }
    // These are dropped so that each side sees only the framing the front writes.
    if (name == "connection" || name == "keep-alive") continue;
    out.fields += line + "\r\n";
  }
  return out;
}

// Reads exactly `count` more bytes into `data` (which may hold some already).
bool read_body(int fd, std::string& data, std::size_t count) {
  char piece[16384];
  // Stops once data holds at least count bytes; bytes read past count stay in data.
  while (data.size() < count) {
    ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n <= 0) return false;
    data.append(piece, static_cast<std::size_t>(n));
  }
  return true;
}

// Copies a chunked body as plain bytes, piece by piece as it comes.
void relay_chunked(int from, int to, std::string pending) {
  char piece[16384];
  // Reads until pending holds at least want bytes; false when the backend closes or fails first.
  auto fill = [&](std::size_t want) {
    while (pending.size() < want) {
      ssize_t n = ::recv(from, piece, sizeof piece, 0);
      if (n <= 0) return false;
      pending.append(piece, static_cast<std::size_t>(n));
    }
    return true;
  };
  for (;;) {
    std::size_t line_end;
    while ((line_end = pending.find("\r\n")) == std::string::npos) {
      // Asking for one byte more than is held forces another read until a size line ends.
      if (!fill(pending.size() + 1)) return;
    }
    // The size is hexadecimal, and strtoul stops at any non-hex text such as an extension;
    // "1a\r\n" gives 26.
    std::size_t size = std::strtoul(pending.substr(0, line_end).c_str(), nullptr, 16);
    pending.erase(0, line_end + 2);
    // The zero-size chunk ends the body, and nothing after it is read.
    if (size == 0) return;
    // Waits for the chunk data and its CRLF, then writes only the data and erases both.
    if (!fill(size + 2)) return;
    if (!write_all(to, std::string_view(pending).substr(0, size))) return;
    pending.erase(0, size + 2);
  }
}

// With a negative limit (no Content-Length) this copies until the backend closes. Otherwise it
// stops once at least limit bytes have been sent, counting those in first; the last read may go
// past limit and is written whole.
void relay_until_close(int from, int to, const std::string& first, long long limit) {
  if (!write_all(to, first)) return;
  long long sent = static_cast<long long>(first.size());
  char piece[16384];
  while (limit < 0 || sent < limit) {
    ssize_t n = ::recv(from, piece, sizeof piece, 0);
    if (n <= 0 || !write_all(to, std::string_view(piece, static_cast<std::size_t>(n)))) return;
    sent += n;
  }
}

int connect_backend(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// The client is always shut down and closed at the end. When the head or body cannot be read, no
// backend is opened and nothing is written back.
void serve_one(int client, int backend_port) {
  std::string head_text, body;
  int backend = -1;
  if (read_head(client, head_text, body)) {
    Head request = parse_head(head_text);
    if (request.content_length < 0 || read_body(client, body, static_cast<std::size_t>(request.content_length))) {
      backend = connect_backend(backend_port);
    }
    // fields no longer holds any length, so one is written only when the client sent one.
    std::string forwarded = request.first_line + "\r\n" + request.fields;
    if (request.content_length >= 0) forwarded += "Content-Length: " + std::to_string(request.content_length) + "\r\n";
    forwarded += "Connection: close\r\n\r\n" + body;
    std::string answer_text, answer_start;
    if (backend >= 0 && write_all(backend, forwarded) && read_head(backend, answer_text, answer_start)) {
      Head answer = parse_head(answer_text);
      // "HTTP/1.1 200 OK" becomes "HTTP/1.0 200 OK".
      std::string status = "HTTP/1.0" + answer.first_line.substr(std::min<std::size_t>(8, answer.first_line.size()));
      if (write_all(client, status + "\r\n" + answer.fields + "\r\n")) {
        // Chunks are decoded so that the client gets plain bytes ended by the close.
        if (answer.chunked) {
          relay_chunked(backend, client, std::move(answer_start));
        } else {
          relay_until_close(backend, client, answer_start, answer.content_length);
        }
      }
    }
  }
  if (backend >= 0) ::close(backend);
  ::shutdown(client, SHUT_RDWR);
  ::close(client);
}

}  // namespace

// Returns the port actually bound, read back with getsockname, so that port 0 yields the one the
// kernel chose.
int Http10Front::bind(int port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return -1;
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 1024) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return -1;
  }
  return ntohs(address.sin_port);
}

void Http10Front::serve(int backend_port) {
  for (;;) {
    // A failed accept is retried at once, so serve never returns; bind must have succeeded first.
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::thread(serve_one, client, backend_port).detach();
  }
}

}  // namespace quillet::test_server
