#pragma once
// What the program keeps for its whole life, created once by `run` and
// `setup` and reached from every part of the shell.
#include "dispatcher.h"
#include "runtime/runtime.h"
#include "shell/windows.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string>

namespace quillet::shell {

struct App {
  GtkApplication* gtk = nullptr;
  std::unique_ptr<runtime::Runtime> runtime;
  std::unique_ptr<dispatcher::Dispatcher> dispatcher;
  WebKitWebContext* web_context = nullptr;
  std::unique_ptr<Windows> windows;
  std::string api_base_url;
  std::string web_url;
  std::filesystem::path data_dir;
  int exit_code = 0;
};

// Ends the event loop; the process then exits with `code`. Main thread.
void exit_with(App& app, int code);

}  // namespace quillet::shell
