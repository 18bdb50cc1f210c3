#pragma once
// Internals of the HTTP client: one libcurl multi handle per client, run on an
// Asio strand. libcurl tells the engine which sockets to watch and when to
// wake; the engine waits for them with Asio and hands the events back. Every
// libcurl call on the multi handle and its transfers happens on the strand.
#include "http/curl_library.h"
#include "http/error.h"
#include "http/request.h"
#include "runtime/wake_signal.h"

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillet::http::detail {

// Hands out a streamed body to libcurl's read callback.
struct StreamReader {
  StreamBody body;
  std::string piece;
  std::size_t offset = 0;
  std::size_t read(char* out, std::size_t room);
};

struct Transfer {
  explicit Transfer(asio::any_io_executor ex) : signal(std::move(ex)) {}

  // Set up before the transfer starts, then used only on the engine's strand.
  const CurlLibrary* curl = nullptr;  // set with `easy`
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_mime* mime = nullptr;
  std::string body_bytes;
  std::vector<std::unique_ptr<StreamReader>> readers;
  char error_text[CURL_ERROR_SIZE] = {};
  bool https = false;
  // The connect time-out runs out before the request's own time-out, so a
  // time-out before the connection was made is the connect time-out's.
  bool connect_limit_first = true;
  // The request's bounds on the body as it travels and decoded (0: none), and
  // whether an answer ran past one.
  std::uint64_t wire_limit = 0;
  bool over_wire_limit = false;
  std::size_t body_limit = 0;
  bool over_body_limit = false;

  // Shared between the strand and the task that reads the answer.
  std::mutex mutex;
  int status = 0;
  std::vector<Header> headers;
  bool headers_done = false;
  std::string body;
  std::size_t received = 0;  // decoded body bytes so far
  bool paused = false;
  bool done = false;
  std::optional<HttpError> error;
  runtime::WakeSignal signal;
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // Opens libcurl on the first call; the error says why it cannot start.
  static tl::expected<std::shared_ptr<Engine>, std::string> create(asio::any_io_executor executor);
  ~Engine();

  asio::any_io_executor executor() const { return executor_; }
  const CurlLibrary& curl() const { return curl_; }
  void start(std::shared_ptr<Transfer> transfer);
  // Lets a transfer that paused because its reader fell behind go on.
  void resume(std::shared_ptr<Transfer> transfer);
  // Stops a transfer that is still running (its reader went away).
  void cancel(std::shared_ptr<Transfer> transfer);

  // libcurl callbacks.
  static int on_socket(CURL* easy, curl_socket_t s, int what, void* engine, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* engine);
  static int on_close_socket(void* engine, curl_socket_t s);

 private:
  struct Watched {
    explicit Watched(asio::strand<asio::any_io_executor>& strand) : descriptor(strand) {}
    asio::posix::stream_descriptor descriptor;
    int what = 0;
    bool reading = false;
    bool writing = false;
    bool ready_posted = false;  // an action for a socket found ready is queued
  };

  Engine(asio::any_io_executor executor, const CurlLibrary& curl, CURLM* multi);
  void watch(curl_socket_t s, const std::shared_ptr<Watched>& w);
  void act_and_rewatch(curl_socket_t s, const std::shared_ptr<Watched>& w, int events);
  void forget(curl_socket_t s);
  void act(curl_socket_t s, int events);
  void collect_finished();
  void finish(Transfer* transfer, CURLcode code);

  asio::any_io_executor executor_;
  asio::strand<asio::any_io_executor> strand_;
  const CurlLibrary& curl_;
  CURLM* multi_;
  asio::steady_timer timer_;
  std::map<curl_socket_t, std::shared_ptr<Watched>> sockets_;
  std::map<CURL*, std::shared_ptr<Transfer>> active_;
};

// The engine of a client and its copies, made when the first request needs
// it: a program that sends nothing never starts libcurl and its TLS library.
class LazyEngine {
 public:
  explicit LazyEngine(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  // The engine, or why libcurl cannot start (asked again next time).
  tl::expected<std::shared_ptr<Engine>, std::string> get();

 private:
  std::mutex mutex_;
  asio::any_io_executor executor_;
  std::shared_ptr<Engine> engine_;
};

// The reader's hold on a transfer; dropping it stops the transfer.
class TransferHandle {
 public:
  TransferHandle(std::shared_ptr<Engine> engine, std::shared_ptr<Transfer> transfer)
      : engine_(std::move(engine)), transfer_(std::move(transfer)) {}
  ~TransferHandle() { engine_->cancel(transfer_); }
  TransferHandle(const TransferHandle&) = delete;
  TransferHandle& operator=(const TransferHandle&) = delete;
  Transfer& transfer() const { return *transfer_; }
  void resume() const { engine_->resume(transfer_); }

 private:
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<Transfer> transfer_;
};

// Frees the libcurl handles of a transfer (on the strand, or before it starts).
void release_handles(Transfer& t);
HttpError classify(Transfer& t, CURLcode code);

}  // namespace quillet::http::detail
