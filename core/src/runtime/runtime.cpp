/*
 * Implements the runtime's thread pools. create starts worker threads that run the io_context, and
 * each worker records its runtime in a thread-local pointer, which on_worker compares against.
 * stop tears down every pool in turn.
 */
#include "runtime/runtime.h"

#include "base/log.h"

#include <cstdlib>
#include <system_error>

namespace quillet::runtime {
namespace {
thread_local const Runtime* current_worker_runtime = nullptr;
}

Runtime::Runtime(Options options)
    : context_(options.workers),
      work_(asio::make_work_guard(context_)),
      blocking_(static_cast<std::size_t>(options.blocking_threads)) {}

tl::expected<std::unique_ptr<Runtime>, std::string> Runtime::create(Options options) {
  // Zero or negative counts are refused before any thread starts.
  if (options.workers < 1 || options.blocking_threads < 1) {
    return tl::unexpected(std::string("a runtime needs at least one thread in each pool"));
  }
  std::unique_ptr<Runtime> rt;
  try {
    rt.reset(new Runtime(options));
    for (int i = 0; i < options.workers; ++i) {
      rt->workers_.emplace_back([r = rt.get()] {
        current_worker_runtime = r;
        r->context_.run();
      });
    }
  } catch (const std::system_error& e) {
    // When a thread fails to start, destroying rt stops and joins the threads already started.
    return tl::unexpected(std::string(e.what()));
  }
  return rt;
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  // Dropping the work guard lets run() return; stop() then ends the workers without waiting for
  // queued tasks.
  work_.reset();
  context_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  blocking_.stop();
  blocking_.join();
  for (auto* own : {&call_watch_, &event_stream_}) {
    own->stop();
    own->join();
  }
}

bool Runtime::on_worker() const { return current_worker_runtime == this; }

void Runtime::check_not_on_worker() const {
  if (on_worker()) {
    QLOG_ERROR("quillet_core::runtime", "block_on called from a worker thread");
    // Aborts, because waiting on a future from a worker could block the very thread the task
    // needs.
    std::abort();
  }
}

void Runtime::log_escaped(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    QLOG_ERROR("quillet_core::runtime", "task failed: {}", ex.what());
  } catch (...) {
    QLOG_ERROR("quillet_core::runtime", "task failed");
  }
}

}  // namespace quillet::runtime
