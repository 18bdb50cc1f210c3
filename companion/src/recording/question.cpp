/*
 * Talks to the recorder over its pipes: each command goes as one JSON line, and an answer is found
 * by reading lines until an object of the wanted "type" appears. Standard error is copied to the
 * debug log by a detached coroutine. ask_process ties these together for one question. It starts
 * the stderr relay, writes the command and waits for the answer under a timeout. Then it closes
 * the input and hands the process to a detached reap_child.
 */
#include "recording/question.h"

#include "base/log.h"
#include "json/node.h"
#include "recording/ops.h"
#include "runtime/time.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace quillet::recorder {
namespace {

// A relayed error line is logged at most this long.
constexpr std::size_t kLoggedLine = 2000;

asio::awaitable<void> relay(asio::posix::stream_descriptor pipe) {
  // The reader owns the pipe, and the loop ends when next_line gives none at the pipe's end.
  LineReader reader(std::move(pipe));
  while (auto line = co_await reader.next_line()) QLOG_DEBUG(kLog, "recorder: {}", lossy_text(*line, kLoggedLine));
}

}  // namespace

// Compact JSON escapes line feeds inside strings, so the only raw line feed is the one added here,
// which ends the command.
std::string command_line(const json::Value& command) { return command.dump() + "\n"; }

std::string pause_line(bool paused) { return command_line(json::Value{{"cmd", "pause"}, {"paused", paused}}); }

asio::awaitable<tl::expected<void, std::string>> write_line(asio::posix::stream_descriptor& input,
                                                             std::string_view line) {
  asio::error_code ec;
  // redirect_error puts a failure into ec instead of throwing, and the failure then becomes the
  // returned error text.
  std::size_t n = co_await asio::async_write(input, asio::buffer(line.data(), line.size()),
                                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return tl::unexpected(ec.message());
  if (n != line.size()) co_return tl::unexpected(std::string("failed to write whole buffer"));
  co_return tl::expected<void, std::string>{};
}

void drain_stderr(asio::any_io_executor executor, std::optional<asio::posix::stream_descriptor> pipe) {
  if (!pipe) return;
  // Detached, so nothing waits for the relay; it lives until the child's standard error closes.
  asio::co_spawn(executor, relay(std::move(*pipe)), asio::detached);
}

asio::awaitable<std::optional<json::Value>> read_reply(LineReader& reader, std::string expected_type) {
  while (auto line = co_await reader.next_line()) {
    // Lines that are not valid UTF-8, not JSON objects or of another type are skipped, so other
    // output before the answer is passed over.
    if (!is_utf8(*line)) continue;
    // Our own parser, with its depth limit: a deeply nested line is skipped
    // here rather than overflowing the stack wherever the value is copied.
    auto parsed = json::parse_value(*line);
    if (!parsed || !parsed->is_object()) continue;
    json::Value& value = *parsed;
    auto type = value.find("type");
    if (type == value.end() || !type->is_string() || type->get_ref<const std::string&>() != expected_type) continue;
    co_return std::move(value);
  }
  // The output ended before an answer of the wanted type came.
  co_return std::nullopt;
}

asio::awaitable<void> reap_child(std::unique_ptr<RecorderProcess> process, std::chrono::steady_clock::duration grace) {
  // The handle is owned here and dropped on return. By then the child is reaped, so the destructor
  // does nothing.
  const bool exited = co_await process->wait_exit(grace);
  if (!exited) process->kill_and_reap();
  co_return;
}

asio::awaitable<tl::expected<json::Value, error::IpcError>> ask_recorder(json::Value command,
                                                                         std::string expected_type,
                                                                         QuestionTimes times) {
  // The child is started on the calling coroutine's executor, so its pipes and the detached tasks
  // run there too.
  auto process = spawn_helper(co_await asio::this_coro::executor);
  if (!process) co_return tl::unexpected(process.error());
  co_return co_await ask_process(std::move(*process), std::move(command), std::move(expected_type), times);
}

asio::awaitable<tl::expected<json::Value, error::IpcError>> ask_process(std::unique_ptr<RecorderProcess> process,
                                                                        json::Value command,
                                                                        std::string expected_type,
                                                                        QuestionTimes times) {
  auto executor = co_await asio::this_coro::executor;
  // Stderr is drained first so that a recorder writing a lot of it cannot fill that pipe and stall
  // while we wait on stdout.
  drain_stderr(executor, process->take_stderr());
  auto input = process->take_stdin();
  if (!input) co_return tl::unexpected(error::IpcError::internal("recorder stdin"));
  auto output = process->take_stdout();
  if (!output) co_return tl::unexpected(error::IpcError::internal("recorder stdout"));

  // The result starts as no_answer, which stays when the wait times out or the output ends without
  // an answer.
  tl::expected<json::Value, error::IpcError> result = tl::unexpected(error::IpcError::recorder("no_answer"));
  auto written = co_await write_line(*input, command_line(command));
  if (!written) {
    result = tl::unexpected(error::IpcError::internal(written.error()));
  } else {
    LineReader reader(std::move(*output));
    // Only a reply read within times.answer, 60 s by default, replaces the no_answer result.
    auto answer = co_await runtime::with_timeout(times.answer, read_reply(reader, expected_type));
    if (answer && *answer) result = std::move(**answer);
  }
  // Closing the input tells an idle recorder to exit; the reaping runs on
  // without the caller.
  input->close();
  // The process moves into the detached reaper, which gives it times.exit (3 s by default) before
  // killing it.
  asio::co_spawn(executor, reap_child(std::move(process), times.exit), asio::detached);
  co_return result;
}

}  // namespace quillet::recorder
