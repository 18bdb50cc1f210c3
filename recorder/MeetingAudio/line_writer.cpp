/*
 * Queues lines for a file descriptor and writes them on a thread of its own: write appends under
 * the mutex and wakes serve, which takes the whole queue as one batch and writes it with the lock
 * released, setting busy_ meanwhile so that flush and the drop rule can see a write in flight. A
 * failed write closes the writer for good and empties the queue.
 */
#include "MeetingAudio/line_writer.h"

#include <cerrno>
#include <unistd.h>

namespace quillet::meeting_audio {

// Loops because write may take fewer bytes than asked; EINTR retries the same bytes, any other
// error gives false.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

LineWriter::LineWriter(int fd, std::function<void()> on_closed, size_t droppable_limit)
    : fd_(fd), on_closed_(std::move(on_closed)), droppable_limit_(droppable_limit) {
  thread_ = std::thread([this] { serve(); });
}

// serve returns only once the queue is empty, so destruction waits for every queued line to be
// written unless the writer has closed.
LineWriter::~LineWriter() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void LineWriter::write(std::string line, bool droppable) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // A line is in flight and others wait: the reader is not keeping up.
    if (droppable && busy_ && lines_.size() >= droppable_limit_) {
      ++dropped_;
      return;
    }
    lines_.push_back(std::move(line));
  }
  wake_.notify_one();
}

void LineWriter::flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return closed_ || (lines_.empty() && !busy_); });
}

bool LineWriter::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

size_t LineWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void LineWriter::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return quitting_ || !lines_.empty(); });
    if (lines_.empty()) return;  // quitting with nothing left
    // Write everything queued so far in one go.
    std::string batch;
    while (!lines_.empty()) {
      batch += lines_.front();
      lines_.pop_front();
    }
    busy_ = true;
    lock.unlock();
    bool ok = write_all(fd_, batch.data(), batch.size());
    lock.lock();
    busy_ = false;
    if (!ok) {
      closed_ = true;
      lines_.clear();
      idle_.notify_all();
      // Moved out so the handler can run only once; it is called without the lock so it may itself
      // use write, closed or flush.
      auto on_closed = std::move(on_closed_);
      lock.unlock();
      if (on_closed) on_closed();
      lock.lock();
      // Nothing more will be written; wait only for the end.
      wake_.wait(lock, [&] { return quitting_; });
      return;
    }
    if (lines_.empty()) idle_.notify_all();
  }
}

}  // namespace quillet::meeting_audio
