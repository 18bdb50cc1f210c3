#include "shell/main_thread.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quillet::shell::main_thread {
namespace {

std::atomic<std::thread::id> main_id{};

using Work = std::function<void()>;

}  // namespace

void adopt() { main_id.store(std::this_thread::get_id()); }

bool is_current() { return main_id.load() == std::this_thread::get_id(); }

void assert_current(const char* where) {
  if (is_current()) return;
  std::fprintf(stderr, "%s called off the main thread\n", where);
  std::abort();
}

void post(Work work) {
  if (is_current()) {
    work();
    return;
  }
  queue(std::move(work));
}

void queue(Work work) {
  // An idle source rather than g_main_context_invoke, which would run the
  // work at once on the main thread and so overtake work queued before it.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace quillet::shell::main_thread
