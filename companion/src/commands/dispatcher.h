#pragma once
// The one entry of every command that a page invokes. It matches the name
// against the command table, reads the arguments by their declared kinds and
// answers the call exactly once: resolved with the command's JSON result or
// rejected with a JSON value (an error object, or the text of a refused
// argument). Synchronous commands run inside `invoke`, on the caller's (main)
// thread; asynchronous ones run as tasks on the runtime.
#include "commands/arguments.h"
#include "commands/table.h"
#include "commands/error.h"
#include "runtime/runtime.h"

#include <asio/any_io_executor.hpp>
#include <tl/expected.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quillet::dispatcher {

using Result = tl::expected<json::Value, error::IpcError>;

// What a command learns from the call besides its keyed arguments. The
// holders of later subsystems are reached through the program's state.
struct CallContext {
  std::string window;  // label of the calling window
};

// Answers one call once; a second answer is a programming error that stops
// the program. Either function may be called from any thread.
class Reply {
 public:
  using Answer = std::function<void(const json::Value&)>;
  Reply(Answer resolve, Answer reject);
  void resolve(const json::Value& value);
  void reject(const json::Value& value);
  void answer(const Result& result);

 private:
  void claim();
  struct Shared {
    Answer resolve, reject;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<Shared> shared_;
};

struct Call {
  std::string name;
  arguments::Payload payload;
  CallContext context;
  Reply reply;
};

using SyncWork = std::function<Result(const CallContext&, const arguments::Arguments&)>;
using AsyncWork = std::function<runtime::Task<Result>(CallContext, arguments::Arguments)>;

// The message of a command whose owner is not part of this build yet.
inline constexpr std::string_view kNotAvailable = "not available yet";

class Dispatcher {
 public:
  explicit Dispatcher(asio::any_io_executor tasks);

  // Gives a command of the table its work. Registering happens at start-up,
  // before the first call. Aborts for a name that is not in the table or whose
  // mode does not match, and for a second registration of one name.
  void set_sync(std::string_view name, SyncWork work);
  void set_async(std::string_view name, AsyncWork work);

  // Takes one call. False when the name is not a command: the caller then
  // rejects it with not_found_text (the call's reply is left unanswered).
  bool invoke(Call call);

  static std::string not_found_text(std::string_view name);

 private:
  void register_work(std::string_view name, commands::Mode mode);

  asio::any_io_executor tasks_;
  std::map<std::string, SyncWork, std::less<>> sync_;
  std::map<std::string, AsyncWork, std::less<>> async_;
};

}  // namespace quillet::dispatcher
