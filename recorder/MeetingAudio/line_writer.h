#pragma once
// Writes whole lines to a file descriptor from a thread of its own, so that
// audio and timer threads never wait on a slow reader. Lines keep the order in
// which they were queued. While the reader lags, droppable lines (the level
// meter's) are discarded instead of queued; all others are always kept.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quillet::meeting_audio {

class LineWriter {
 public:
  // `on_closed` runs once, on the writer's thread, when the reader has gone away.
  explicit LineWriter(int fd, std::function<void()> on_closed = nullptr,
                      size_t droppable_limit = 64);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // `line` must end in a line feed.
  void write(std::string line, bool droppable);
  // Waits until every queued line has been written (or the reader is gone).
  void flush();
  bool closed() const;
  size_t dropped() const;

 private:
  void serve();

  int fd_;
  std::function<void()> on_closed_;
  size_t droppable_limit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> lines_;
  bool busy_ = false;
  bool closed_ = false;
  bool quitting_ = false;
  size_t dropped_ = 0;
  std::thread thread_;
};

// Writes all of `data` to `fd`, going on after partial writes and interruptions.
// False when the descriptor no longer takes data (reader gone or another error).
bool write_all(int fd, const char* data, size_t size);

}  // namespace quillet::meeting_audio
