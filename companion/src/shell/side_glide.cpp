#include "shell/side_glide.h"

#include "runtime/channel.h"
#include "shell/main_thread.h"
#include "shell/side_panel.h"
#include "windows/kinds.h"
#include "windows/side_panel.h"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <cmath>
#include <memory>

namespace quillet::shell::side_glide {
namespace {

using arguments::Arguments;
using dispatcher::CallContext;
using dispatcher::Result;
using quillet::windows::side::Step;

// The main thread's answer, given once; work that ends without answering
// answers 0.
class Reply {
 public:
  explicit Reply(std::shared_ptr<runtime::Channel<double>> channel) : channel_(std::move(channel)) {}
  ~Reply() { send(0); }
  void send(double width) {
    if (!sent_.exchange(true)) channel_->try_send(asio::error_code{}, width);
  }

 private:
  std::shared_ptr<runtime::Channel<double>> channel_;
  std::atomic<bool> sent_{false};
};

void run_step(Program& app, Step step, double need, const std::shared_ptr<Reply>& reply) {
  auto answer = [reply](double width) { reply->send(width); };
  switch (step) {
    case Step::Open:
      return side::open(app, need, answer);
    case Step::Go:
      side::go(app);
      return answer(0);
    case Step::Unveil:
      side::lift();
      return answer(0);
    case Step::Shut: {
      const double width = app.side_widths.shut(need, side::full_screen(app));
      if (width <= 0) return answer(0);
      return side::shut(app, width, answer);
    }
  }
}

runtime::Task<Result> main_side_glide(Program& app, CallContext call, Arguments args) {
  const double need = args.number("need");
  const auto step = quillet::windows::side::step_named(args.text("step"));
  if (call.window != quillet::windows::kPopoverLabel || !std::isfinite(need) || !step)
    co_return tl::unexpected(error::IpcError::internal(std::string(quillet::windows::side::kInvalidSideGlide)));
  auto channel = std::make_shared<runtime::Channel<double>>(co_await asio::this_coro::executor, 1);
  main_thread::post([&app, step = *step, need, reply = std::make_shared<Reply>(channel)] { run_step(app, step, need, reply); });
  asio::error_code ec;
  const double width = co_await channel->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  co_return json::Value(ec ? 0.0 : width);
}

}  // namespace

void register_command(Program& app) {
  app.dispatcher->set_async("main_side_glide", [&app](CallContext call, Arguments args) -> runtime::Task<Result> {
    return main_side_glide(app, std::move(call), std::move(args));
  });
}

}  // namespace quillet::shell::side_glide
