#include "http/engine.h"

#include "base/log.h"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace quillet::http::detail {
namespace {

constexpr const char* kTarget = "quillet_core::http";

}  // namespace

std::size_t StreamReader::read(char* out, std::size_t room) {
  while (offset == piece.size()) {
    std::optional<std::string> next = body.next ? body.next() : std::nullopt;
    if (!next) return 0;
    piece = std::move(*next);
    offset = 0;
  }
  std::size_t n = std::min(room, piece.size() - offset);
  std::memcpy(out, piece.data() + offset, n);
  offset += n;
  return n;
}

void release_handles(Transfer& t) {
  if (t.curl == nullptr) return;  // libcurl made nothing for it
  if (t.easy) t.curl->easy_cleanup(std::exchange(t.easy, nullptr));
  if (t.header_list) t.curl->slist_free_all(std::exchange(t.header_list, nullptr));
  if (t.mime) t.curl->mime_free(std::exchange(t.mime, nullptr));
}

HttpError classify(Transfer& t, CURLcode code) {
  // An announced length past the bound, or bytes that ran past it.
  if (code == CURLE_FILESIZE_EXCEEDED || (code == CURLE_ABORTED_BY_CALLBACK && t.over_wire_limit)) {
    return {HttpError::Kind::Other, fmt::format("answer larger than {} bytes as sent", t.wire_limit)};
  }
  if (code == CURLE_WRITE_ERROR && t.over_body_limit) return body_too_large(t.body_limit);
  std::string message = t.curl->easy_strerror(code);
  if (t.error_text[0] != '\0') message += fmt::format(": {}", t.error_text);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return {HttpError::Kind::Connect, message};
    case CURLE_OPERATION_TIMEDOUT: {
      // libcurl reports the connect time-out and the request time-out alike.
      // Only the connect time-out (the shorter one, before the connection and
      // its TLS handshake were made) is a connection failure; a request
      // time-out is one whenever it runs out.
      curl_off_t connected = 0;
      t.curl->easy_getinfo(t.easy, t.https ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T,
                        &connected);
      if (connected == 0 && t.connect_limit_first) return {HttpError::Kind::Connect, message};
      return {HttpError::Kind::Timeout, message};
    }
    case CURLE_BAD_CONTENT_ENCODING:
      return {HttpError::Kind::Decode, message};
    default:
      return {HttpError::Kind::Other, message};
  }
}

tl::expected<std::shared_ptr<Engine>, std::string> Engine::create(asio::any_io_executor executor) {
  auto library = curl_library();
  if (!library) return tl::unexpected(library.error());
  const CurlLibrary& curl = **library;
  CURLM* multi = curl.multi_init();
  if (!multi) return tl::unexpected(std::string("libcurl could not make a multi handle"));
  auto engine = std::shared_ptr<Engine>(new Engine(std::move(executor), curl, multi));
  curl.multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
  curl.multi_setopt(multi, CURLMOPT_SOCKETDATA, static_cast<void*>(engine.get()));
  curl.multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
  curl.multi_setopt(multi, CURLMOPT_TIMERDATA, static_cast<void*>(engine.get()));
  return engine;
}

tl::expected<std::shared_ptr<Engine>, std::string> LazyEngine::get() {
  std::lock_guard lock(mutex_);
  if (!engine_) {
    auto made = Engine::create(executor_);
    if (!made) return made;
    engine_ = std::move(*made);
  }
  return engine_;
}

Engine::Engine(asio::any_io_executor executor, const CurlLibrary& curl, CURLM* multi)
    : executor_(executor), strand_(asio::make_strand(executor)), curl_(curl), multi_(multi), timer_(strand_) {}

Engine::~Engine() {
  // Only reached when no handler holds the engine any more: every sender and
  // every response holds it, so nobody waits on a transfer's signal. A wait
  // left behind by a task that is being torn down (the runtime shutting down
  // under an open response) must not be completed: its frame is gone.
  for (auto& [easy, t] : active_) {
    curl_.multi_remove_handle(multi_, easy);
    release_handles(*t);
    std::lock_guard lock(t->mutex);
    t->done = true;
    t->error = HttpError{HttpError::Kind::Other, "the HTTP client was shut down"};
  }
  active_.clear();
  curl_.multi_cleanup(multi_);
  // The descriptors belong to libcurl, which has closed them by now.
  for (auto& [s, w] : sockets_) {
    w->descriptor.release();
  }
}

void Engine::start(std::shared_ptr<Transfer> transfer) {
  asio::post(strand_, [self = shared_from_this(), t = std::move(transfer)] {
    CURL* easy = t->easy;
    self->curl_.easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Engine::on_close_socket);
    self->curl_.easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(self.get()));
    self->active_[easy] = t;
    CURLMcode rc = self->curl_.multi_add_handle(self->multi_, easy);
    if (rc != CURLM_OK) {
      self->active_.erase(easy);
      release_handles(*t);
      {
        std::lock_guard lock(t->mutex);
        t->done = true;
        t->error = HttpError{HttpError::Kind::Other, self->curl_.multi_strerror(rc)};
      }
      t->signal.notify();
    }
  });
}

void Engine::resume(std::shared_ptr<Transfer> transfer) {
  asio::post(strand_, [self = shared_from_this(), t = std::move(transfer)] {
    if (!t->easy || !self->active_.count(t->easy)) return;
    {
      std::lock_guard lock(t->mutex);
      if (!t->paused) return;
      t->paused = false;
    }
    self->curl_.easy_pause(t->easy, CURLPAUSE_CONT);
    self->collect_finished();
  });
}

void Engine::cancel(std::shared_ptr<Transfer> transfer) {
  asio::post(strand_, [self = shared_from_this(), t = std::move(transfer)] {
    if (!t->easy || !self->active_.count(t->easy)) return;
    self->curl_.multi_remove_handle(self->multi_, t->easy);
    self->active_.erase(t->easy);
    release_handles(*t);
    {
      std::lock_guard lock(t->mutex);
      t->done = true;
      t->error = HttpError{HttpError::Kind::Other, "the request was dropped"};
    }
  });
}

int Engine::on_socket(CURL*, curl_socket_t s, int what, void* engine, void*) {
  auto* self = static_cast<Engine*>(engine);
  if (what == CURL_POLL_REMOVE) {
    self->forget(s);
    return 0;
  }
  auto& w = self->sockets_[s];
  if (!w) {
    w = std::make_shared<Watched>(self->strand_);
    asio::error_code ec;
    w->descriptor.assign(s, ec);
    if (ec) {
      QLOG_ERROR(kTarget, "cannot watch a socket: {}", ec.message());
      self->sockets_.erase(s);
      return -1;
    }
  }
  w->what = what;
  self->watch(s, w);
  return 0;
}

void Engine::watch(curl_socket_t s, const std::shared_ptr<Watched>& w) {
  auto arm = [&](bool& busy, asio::posix::descriptor_base::wait_type type, int event) {
    if (busy) return;
    busy = true;
    w->descriptor.async_wait(
        type, asio::bind_executor(strand_, [weak = weak_from_this(), w, s, event, &busy](asio::error_code ec) {
          busy = false;
          auto self = weak.lock();
          if (self && !ec) self->act_and_rewatch(s, w, event);
        }));
  };
  if (w->what & CURL_POLL_IN) arm(w->reading, asio::posix::descriptor_base::wait_read, CURL_CSELECT_IN);
  if (w->what & CURL_POLL_OUT) arm(w->writing, asio::posix::descriptor_base::wait_write, CURL_CSELECT_OUT);

  // Asio's reactor is edge-triggered and its waits do not look at the socket
  // first, while libcurl expects to hear about a socket that is ready now
  // (it may leave data unread). So look now, and act at once when it is.
  pollfd p{s, static_cast<short>(((w->what & CURL_POLL_IN) ? POLLIN : 0) | ((w->what & CURL_POLL_OUT) ? POLLOUT : 0)),
           0};
  if (::poll(&p, 1, 0) <= 0) return;
  int events = 0;
  if (p.revents & (POLLIN | POLLERR | POLLHUP)) events |= CURL_CSELECT_IN;
  if (p.revents & POLLOUT) events |= CURL_CSELECT_OUT;
  if (p.revents & POLLERR) events |= CURL_CSELECT_ERR;
  if (w->ready_posted) return;
  w->ready_posted = true;
  asio::post(strand_, [weak = weak_from_this(), w, s, events] {
    w->ready_posted = false;
    if (auto self = weak.lock()) self->act_and_rewatch(s, w, events);
  });
}

void Engine::act_and_rewatch(curl_socket_t s, const std::shared_ptr<Watched>& w, int events) {
  // libcurl may have dropped or replaced the socket while the event waited,
  // and again while acting on it.
  auto current = [&] {
    auto it = sockets_.find(s);
    return it != sockets_.end() && it->second == w;
  };
  if (!current()) return;
  act(s, events);
  if (current()) watch(s, w);
}

void Engine::forget(curl_socket_t s) {
  auto it = sockets_.find(s);
  if (it == sockets_.end()) return;
  // Cancels its waits and hands the descriptor back without closing it.
  it->second->descriptor.release();
  sockets_.erase(it);
}

int Engine::on_close_socket(void* engine, curl_socket_t s) {
  static_cast<Engine*>(engine)->forget(s);
  return ::close(s);
}

int Engine::on_timer(CURLM*, long timeout_ms, void* engine) {
  auto* self = static_cast<Engine*>(engine);
  self->timer_.cancel();
  if (timeout_ms < 0) return 0;
  self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  self->timer_.async_wait([weak = self->weak_from_this()](asio::error_code ec) {
    auto me = weak.lock();
    if (!me || ec) return;
    me->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

void Engine::act(curl_socket_t s, int events) {
  int running = 0;
  curl_.multi_socket_action(multi_, s, events, &running);
  collect_finished();
}

void Engine::collect_finished() {
  int left = 0;
  while (CURLMsg* msg = curl_.multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    void* data = nullptr;
    curl_.easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &data);
    finish(static_cast<Transfer*>(data), msg->data.result);
  }
}

void Engine::finish(Transfer* raw, CURLcode code) {
  auto it = active_.find(raw->easy);
  if (it == active_.end()) return;
  std::shared_ptr<Transfer> t = it->second;
  std::optional<HttpError> error;
  if (code != CURLE_OK) error = classify(*t, code);
  curl_.multi_remove_handle(multi_, t->easy);
  active_.erase(it);
  release_handles(*t);
  {
    std::lock_guard lock(t->mutex);
    t->done = true;
    if (!error && !t->headers_done) {
      error = HttpError{HttpError::Kind::Other, "the server sent no answer"};
    }
    t->error = std::move(error);
  }
  t->signal.notify();
}

}  // namespace quillet::http::detail
