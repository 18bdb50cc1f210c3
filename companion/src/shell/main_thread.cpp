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
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

}  // namespace quillet::shell::main_thread
