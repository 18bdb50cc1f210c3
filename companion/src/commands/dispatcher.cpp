#include "commands/dispatcher.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace quillet::dispatcher {
namespace {

[[noreturn]] void programming_error(std::string_view what) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

Result not_available() { return tl::unexpected(error::IpcError::internal(std::string(kNotAvailable))); }

}  // namespace

Reply::Reply(Answer resolve, Answer reject) : shared_(std::make_shared<Shared>()) {
  shared_->resolve = std::move(resolve);
  shared_->reject = std::move(reject);
}

void Reply::claim() {
  if (shared_->answered.exchange(true)) programming_error("a command call was answered twice");
}

void Reply::resolve(const json::Value& value) {
  claim();
  shared_->resolve(value);
}

void Reply::reject(const json::Value& value) {
  claim();
  shared_->reject(value);
}

void Reply::answer(const Result& result) {
  if (result) resolve(*result);
  else reject(result.error().to_value());
}

Dispatcher::Dispatcher(asio::any_io_executor tasks) : tasks_(std::move(tasks)) {}

void Dispatcher::register_work(std::string_view name, commands::Mode mode) {
  const commands::Spec* spec = commands::find(name);
  if (spec == nullptr) programming_error(fmt::format("no command named {}", name));
  if (spec->mode != mode) programming_error(fmt::format("command {} registered with the wrong mode", name));
  if (sync_.contains(name) || async_.contains(name))
    programming_error(fmt::format("command {} registered twice", name));
}

void Dispatcher::set_sync(std::string_view name, SyncWork work) {
  register_work(name, commands::Mode::Sync);
  sync_.emplace(std::string(name), std::move(work));
}

void Dispatcher::set_async(std::string_view name, AsyncWork work) {
  register_work(name, commands::Mode::Async);
  async_.emplace(std::string(name), std::move(work));
}

std::string Dispatcher::not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

bool Dispatcher::invoke(Call call) {
  const commands::Spec* spec = commands::find(call.name);
  if (spec == nullptr) return false;

  if (spec->mode == commands::Mode::Sync) {
    auto args = arguments::Arguments::read(*spec, call.payload);
    if (!args) {
      call.reply.reject(json::Value(args.error()));
      return true;
    }
    auto work = sync_.find(spec->name);
    call.reply.answer(work == sync_.end() ? not_available() : work->second(call.context, *args));
    return true;
  }

  AsyncWork work;
  if (auto found = async_.find(spec->name); found != async_.end()) work = found->second;
  auto task = [](const commands::Spec* spec, Call call, AsyncWork work) -> runtime::Task<void> {
    auto args = arguments::Arguments::read(*spec, call.payload);
    if (!args) {
      call.reply.reject(json::Value(args.error()));
      co_return;
    }
    if (!work) {
      call.reply.answer(not_available());
      co_return;
    }
    call.reply.answer(co_await work(std::move(call.context), std::move(*args)));
  };
  asio::co_spawn(tasks_, task(spec, std::move(call), std::move(work)), asio::detached);
  return true;
}

}  // namespace quillet::dispatcher
