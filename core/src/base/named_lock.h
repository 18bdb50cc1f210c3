#pragma once
// Locks that carry their name. A holder that leaves by an exception poisons the
// lock; every later user then gets a LockError naming it, and the lock is never
// repaired. Lock order is documented where the locks are declared.
#include <tl/expected.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

namespace quillet::base {

struct LockError {
  std::string name;  // e.g. "cache lock"
  const std::string& message() const { return name; }
};

namespace detail {
// Marks `poisoned` when the guard is destroyed by stack unwinding.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(std::atomic<bool>& poisoned)
      : poisoned_(&poisoned), exceptions_(std::uncaught_exceptions()) {}
  PoisonOnUnwind(PoisonOnUnwind&& other) noexcept
      : poisoned_(std::exchange(other.poisoned_, nullptr)), exceptions_(other.exceptions_) {}
  ~PoisonOnUnwind() {
    if (poisoned_ && std::uncaught_exceptions() > exceptions_) poisoned_->store(true);
  }
  // Poisons explicitly, for holders that fail without an exception.
  void poison() {
    if (poisoned_) poisoned_->store(true);
  }

 private:
  std::atomic<bool>* poisoned_;
  int exceptions_;
};
}  // namespace detail

// A mutex around a value of type T.
template <typename T>
class NamedMutex {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    void poison() { poison_.poison(); }

   private:
    friend class NamedMutex;
    Guard(std::unique_lock<std::mutex> lock, T* value, std::atomic<bool>& poisoned)
        : lock_(std::move(lock)), value_(value), poison_(poisoned) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
    detail::PoisonOnUnwind poison_;
  };

  template <typename... Args>
  explicit NamedMutex(std::string_view name, Args&&... args)
      : name_(name), value_(std::forward<Args>(args)...) {}

  tl::expected<Guard, LockError> lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_.load()) return tl::unexpected(LockError{name_});
    return Guard(std::move(lock), &value_, poisoned_);
  }

  const std::string& name() const { return name_; }
  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::string name_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

// A reader-writer lock around a value of type T.
template <typename T>
class NamedRwLock {
 public:
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class NamedRwLock;
    ReadGuard(std::shared_lock<std::shared_mutex> lock, const T* value)
        : lock_(std::move(lock)), value_(value) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  class WriteGuard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    void poison() { poison_.poison(); }

   private:
    friend class NamedRwLock;
    WriteGuard(std::unique_lock<std::shared_mutex> lock, T* value, std::atomic<bool>& poisoned)
        : lock_(std::move(lock)), value_(value), poison_(poisoned) {}
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
    detail::PoisonOnUnwind poison_;
  };

  template <typename... Args>
  explicit NamedRwLock(std::string_view name, Args&&... args)
      : name_(name), value_(std::forward<Args>(args)...) {}

  tl::expected<ReadGuard, LockError> read() const {
    std::shared_lock lock(mutex_);
    if (poisoned_.load()) return tl::unexpected(LockError{name_});
    return ReadGuard(std::move(lock), &value_);
  }

  tl::expected<WriteGuard, LockError> write() {
    std::unique_lock lock(mutex_);
    if (poisoned_.load()) return tl::unexpected(LockError{name_});
    return WriteGuard(std::move(lock), &value_, poisoned_);
  }

  const std::string& name() const { return name_; }
  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::string name_;
  mutable std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

// A poisoned lock means an earlier holder died half-way: stop rather than
// serve state whose memory and files may disagree.
template <typename Guard>
Guard must(tl::expected<Guard, LockError> guard) {
  if (!guard) {
    std::fprintf(stderr, "%s poisoned\n", guard.error().name.c_str());
    std::abort();
  }
  return std::move(*guard);
}

}  // namespace quillet::base
