#pragma once
// The handle that the session, library and sync functions receive: the
// program's long-lived holders and the shell's side, created once at start-up
// and alive until the program ends.
#include <asio/any_io_executor.hpp>

namespace quillet::state {
class AppState;
}
namespace quillet::library {
class Libraries;
}
namespace quillet::keychain {
class Keychain;
}
namespace quillet::shell {
class ShellHooks;
}

namespace quillet {

struct App {
  asio::any_io_executor executor;  // the runtime's workers: tasks spawned here
  asio::any_io_executor blocking;  // the runtime's pool for blocking calls
  state::AppState& state;
  library::Libraries& libraries;
  keychain::Keychain& keychain;
  shell::ShellHooks& shell;
};

}  // namespace quillet
