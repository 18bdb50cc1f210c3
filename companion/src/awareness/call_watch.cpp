/*
 * Follows which applications hold the microphone, as reported by a recorder process, and reacts to
 * calls. `CallWatch::run` waits until prompts or a recording need the watch. `run_recorder` then
 * starts the recorder, sends the watch line and passes each "inputs" line to `handle_line`, which
 * updates the `Watch`'s `last_known` and `current_apps`. `handle_line` and the periodic tick both
 * call `offer_call`. That pass lets a young recording adopt the call, steps the end hint of a
 * followed call, and withdraws notifications while recording here or while the lock is held
 * elsewhere. It also offers each newly seen call once through `Watch::offers`. The side effects go
 * through the `WatchEnv` hooks.
 */
#include "awareness/call_watch.h"

#include "app/peer.h"
#include "app/settings.h"
#include "app/state.h"
#include "app/words.h"
#include "awareness/call_lists.h"
#include "awareness/call_prompt.h"
#include "awareness/notifications.h"
#include "base/log.h"
#include "calls/call_apps.h"
#include "json/node.h"
#include "meeting/lock.h"
#include "recording/follow.h"
#include "recording/lines.h"
#include "recording/meetings.h"
#include "recording/ops.h"
#include "recording/process.h"
#include "recording/question.h"
#include "runtime/channel.h"
#include "runtime/coroutine_warnings.h"
#include "runtime/time.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace quillet::calls {

// Set on every `offer_call` pass: true when the state is fresh and at least one call application
// holds the microphone.
std::atomic<bool> IN_CALL{false};

namespace {

constexpr std::string_view kCallsTarget = "quillet_companion_lib::calls";
// A recording older than this is never attached to a call.
constexpr auto kAdoptWithin = std::chrono::seconds(300);
// One JSON line asking the recorder to watch the microphone; the newline ends the line.
constexpr std::string_view kWatchLine = "{\"cmd\":\"watch\"}\n";
// How long the watch's recorder has to end by itself once its input closes;
// after that it is killed, so that the watch never stalls behind it.
constexpr auto kRecorderExitWait = std::chrono::seconds(3);

// Runs a notification call on the pool for blocking work; await it at once.
// `fn` is borrowed: a function owned by the task that a coroutine moves
// along is destroyed twice by this compiler.
runtime::Task<bool> on_pool(App& app, const std::function<void()>& fn) {
  // When `fn` is empty, the pool still runs the call but does nothing. The result is always true.
  return runtime::spawn_blocking(app.blocking, [&fn] {
    if (fn) fn();
    return true;
  });
}

// `[..]` of quoted texts, as the log shows lists of identifiers and names.
template <typename Range>
std::string quoted_list(const Range& items, char open, char close) {
  // For example, {"a","b"} with '{' and '}' gives {"a", "b"}.
  std::string out(1, open);
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("\"{}\"", item);
  }
  out += close;
  return out;
}

// Lets a recording that began at most 300 s ago follow the call in `name`.
runtime::Task<void> adopt_call(App& app, const std::string& name, const WatchEnv& env) {
  auto& m = recorder::meetings(app);
  // The meetings' current lock is held, so the checks and the setting of `call` see the same
  // recording.
  auto guard = co_await m.current_lock().lock();
  auto& current = m.current();
  // A recording that is stopping, or already follows a call, is left alone; an existing call is
  // never replaced.
  if (!current || current->stopping || current->call) co_return;
  int64_t elapsed_ms = env.utc_now().unix_millis() - current->started_at.unix_millis();
  // For example, a recording started 200 s ago adopts the call, but one started 301 s ago does
  // not.
  if (elapsed_ms > std::chrono::milliseconds(kAdoptWithin).count()) co_return;
  QLOG_INFO("quillet_companion_lib::recorder", "meeting {}: follows the call in {}", current->client_id, name);
  current->call = name;
  recorder::publish_recording(m);
}

struct Followed {
  std::string client_id;
  std::optional<std::string> note_id;
  std::string call;
};

runtime::Task<std::optional<Followed>> followed_call(App& app) {
  auto& m = recorder::meetings(app);
  auto guard = co_await m.current_lock().lock();
  const auto& current = m.current();
  if (!current || current->stopping || !current->call) co_return std::nullopt;
  // The fields are copied while the lock is held, so the caller works without it.
  co_return Followed{current->client_id, current->note_id, *current->call};
}

}  // namespace

// A `last_known` later than `now` also counts as fresh, which keeps the subtraction from going
// negative.
bool Watch::fresh(Instant now) const { return last_known && (*last_known > now || now - *last_known < kFreshFor); }

bool Watch::holds_unoffered() const {
  return std::any_of(current_apps.begin(), current_apps.end(), [this](const std::string& name) { return !offered.contains(name); });
}

// While the state is not fresh, every absence mark is cleared and nothing is offered. While it is
// fresh, names that still hold the microphone lose their mark, and names gone get `now` as a mark
// if they had none. Names gone for `kAbsence` leave `offered`, so they can be offered again later.
// For example, with "A" offered and now absent, the first fresh pass marks it, and a pass
// `kAbsence` later drops it.
std::vector<std::string> Watch::offers(bool is_fresh, bool suppressed, bool prompts_on, Instant now) {
  if (!is_fresh) {
    for (auto& [name, since] : offered) since.reset();
    return {};
  }
  for (auto& [name, since] : offered) {
    if (current_apps.contains(name)) {
      since.reset();
    } else if (!since) {
      since = now;
    }
  }
  // The `*since <= now` test keeps a mark that lies after `now` from being measured.
  std::erase_if(offered, [&](const auto& entry) {
    const auto& since = entry.second;
    return since && *since <= now && now - *since >= kAbsence;
  });
  if (suppressed) {
    // Applications held while suppressed count as offered, so they are not offered once
    // suppression ends while they still hold the microphone.
    for (const auto& name : current_apps) offered.try_emplace(name, std::nullopt);
    return {};
  }
  if (!prompts_on) return {};
  std::vector<std::string> names;
  for (const auto& name : current_apps) {
    // `try_emplace` succeeds only for names not in `offered`, so each call is offered once until
    // it has been gone for `kAbsence`.
    if (offered.try_emplace(name, std::nullopt).second) names.push_back(name);
  }
  return names;
}

runtime::Task<bool> prompts_on(App& app, const WatchEnv& env) {
  // The setting and the sign-in are checked first; the desktop check runs only when both pass.
  // Without a `desktop_running` hook, prompts count as on.
  if (!app.state.settings().call_prompt) co_return false;
  if (!app.state.signed_in()) co_return false;
  if (!env.desktop_running) co_return true;
  // Asked where the watch runs: a thread of its own in the program, which
  // the first question to the bus may hold up for a moment.
  co_return !env.desktop_running();
}

runtime::Task<bool> watch_needed(App& app, const WatchEnv& env) {
  const bool prompting = co_await prompts_on(app, env);
  if (prompting) co_return true;
  // A meeting being recorded keeps the watch alive even with prompts off, since adoption and end
  // hints depend on it.
  const auto recording = co_await recorder::recording_meeting(app);
  co_return recording.has_value();
}

runtime::Task<void> offer_call(App& app, Watch& watch, const WatchEnv& env) {
  const auto recording = co_await recorder::recording_meeting(app);
  const bool rec = recording.has_value();
  const Instant now = env.now();
  const bool fresh = watch.fresh(now);

  // Only the first application in name order is tried, and only when `known_call` accepts it.
  if (fresh && rec && !watch.current_apps.empty() && known_call(*watch.current_apps.begin())) {
    co_await adopt_call(app, *watch.current_apps.begin(), env);
  }

  auto followed = co_await followed_call(app);
  EndHint::State state = EndHint::State::Unknown;
  // The state is Unknown without a followed call or fresh data. It is Holding when the followed
  // call still holds the microphone, and Silent otherwise.
  if (followed && fresh) state = watch.current_apps.contains(followed->call) ? EndHint::State::Holding : EndHint::State::Silent;
  std::optional<std::string> key = followed ? std::optional<std::string>(followed->client_id) : std::nullopt;
  // When `step` reports the end, the recording is marked as ended. The user is asked only if the
  // recording has a note id and the hook exists.
  if (watch.end_hint.step(key, state, now) && followed) {
    co_await recorder::set_call_ended(app, followed->client_id, true);
    if (followed->note_id && env.ask_call_ended) env.ask_call_ended(app, *followed->note_id, followed->call);
  }

  bool suppressed = false;
  if (!rec) {
    // Without a `lock_held_elsewhere` hook, the lock never counts as held elsewhere.
    const bool elsewhere = env.lock_held_elsewhere && env.lock_held_elsewhere();
    IN_CALL = fresh && !watch.current_apps.empty();
    // Another process holds the recorder lock, so every call and event-start notification is
    // withdrawn and offers are suppressed.
    if (elsewhere) {
      co_await on_pool(app, env.withdraw_event_starts);
      co_await on_pool(app, env.withdraw_calls);
      suppressed = true;
    } else if (fresh) {
      // A call in progress replaces any event-start notification.
      if (!watch.current_apps.empty()) co_await on_pool(app, env.withdraw_event_starts);
      // (No structured bindings in coroutines: this compiler mishandles them.)
      std::vector<std::string> gone;
      for (const auto& entry : watch.offered) {
        if (!watch.current_apps.contains(entry.first)) gone.push_back(entry.first);
      }
      for (const std::string& name : gone) {
        // The function gets a name of its own so that `on_pool` can borrow it until the await
        // finishes.
        const std::function<void()> withdraw = [&env, &name] {
          if (env.withdraw_call) env.withdraw_call(name);
        };
        co_await on_pool(app, withdraw);
      }
    }
  } else {
    IN_CALL = fresh && !watch.current_apps.empty();
    // While a meeting is being recorded here, all notifications are withdrawn and no call is
    // offered.
    co_await on_pool(app, env.withdraw_event_starts);
    co_await on_pool(app, env.withdraw_calls);
    suppressed = true;
  }

  // Whether prompts are on matters only when a call could be offered now
  // (the pruning of `offers` never drops an application that holds the
  // microphone), so the pass of every "inputs" line does not ask it.
  bool prompting = false;
  if (fresh && !suppressed && watch.holds_unoffered()) prompting = co_await prompts_on(app, env);
  for (const auto& name : watch.offers(fresh, suppressed, prompting, now)) {
    QLOG_INFO(kCallsTarget, "offering to record the call in {}", name);
    // In the program's env, `prompt` starts a detached task, so the watch does not wait for the
    // notification.
    if (env.prompt) env.prompt(app, name);
  }
}

runtime::Task<bool> handle_line(App& app, Watch& watch, const WatchEnv& env, std::string_view line) {
  // Our own parser, with its depth limit, as for every recorder line.
  auto parsed = json::parse_value(line);
  // Lines that are not JSON objects, or that are not "inputs" messages, are skipped and the watch
  // goes on.
  if (!parsed || !parsed->is_object()) co_return true;
  const json::Value& message = *parsed;
  auto type = message.find("type");
  if (type == message.end() || *type != "inputs") co_return true;
  auto supported = message.find("supported");
  // Only an explicit false "supported" ends the watch for good. A missing or non-boolean value
  // counts as supported.
  if (supported != message.end() && supported->is_boolean() && !supported->get<bool>()) co_return false;
  auto known = message.find("known");
  // Only an explicit false "known" makes the state unknown (not fresh). Anything else, including a
  // missing value, stamps `last_known` with the current time.
  if (known != message.end() && known->is_boolean() && !known->get<bool>()) {
    watch.last_known.reset();
  } else {
    watch.last_known = env.now();
  }
  auto apps_it = message.find("apps");
  // A missing "apps" means no application holds the microphone.
  std::vector<std::string> identities = apps_it == message.end() ? std::vector<std::string>{} : input_apps(*apps_it);
  std::set<std::string> names = call_names(identities);
  // Logs only when the set of call names changes, not for every line.
  if (names != watch.current_apps) {
    QLOG_INFO(kCallsTarget, "microphone held by {}; calls {}", quoted_list(identities, '[', ']'),
              quoted_list(names, '{', '}'));
  }
  watch.current_apps = std::move(names);
  co_await offer_call(app, watch, env);
  co_return true;
}

WatchEnv WatchEnv::program() {
  WatchEnv env;
  env.lock_held_elsewhere = [] { return meeting::lock::RecorderLock::held_elsewhere(); };
  env.desktop_running = [] { return peer::desktop_running(); };
  env.prompt = [](App& app, const std::string& name) {
    // The call lookup runs detached on the app's executor, so slow server or calendar requests
    // never hold up the watch.
    asio::co_spawn(app.executor, call_prompt(app, name), asio::detached);
  };
  env.withdraw_calls = [] { notifications::withdraw_calls(); };
  env.withdraw_event_starts = [] { notifications::withdraw_event_starts(); };
  env.withdraw_call = [](const std::string& name) { notifications::withdraw_call(name); };
  env.ask_call_ended = [](App& app, std::string note_id, std::string call) {
    asio::co_spawn(app.executor, calls::ask_call_ended(app, std::move(note_id), std::move(call)), asio::detached);
  };
  return env;
}

CallWatch::CallWatch(App& app, WatchEnv env, asio::any_io_executor executor)
    : app_(app), env_(std::move(env)), executor_(std::move(executor)), changed_(executor_) {}

// `start_delay` passes once, before the first check.
runtime::Task<void> CallWatch::run() {
  co_await runtime::sleep_for(env_.start_delay);
  Watch watch;
  while (true) {
    const bool needed = co_await watch_needed(app_, env_);
    if (!needed) {
      // When not needed, the loop waits for a wake from `changed_` or for `gate_wait` to pass,
      // then checks again.
      co_await runtime::with_timeout(env_.gate_wait, changed_.wait());
      continue;
    }
    // Clearing `last_known` makes the first pass treat the state as unknown, so it clears the
    // absence marks and offers nothing until the recorder reports.
    watch.last_known.reset();
    co_await offer_call(app_, watch, env_);
    RunEnd end = co_await run_recorder(watch);
    // Unsupported ends the watch for good. Ended pauses for `retry_pause` before a new recorder;
    // NotNeeded goes straight back to the wait.
    if (end == RunEnd::Unsupported) co_return;
    if (end == RunEnd::Ended) co_await runtime::sleep_for(env_.retry_pause);
  }
}

runtime::Task<CallWatch::RunEnd> CallWatch::run_recorder(Watch& watch) {
  using namespace asio::experimental::awaitable_operators;
  auto failed = [](const std::string& text) {
    QLOG_INFO(kCallsTarget, "call watch stopped: {}", text);
    return RunEnd::Ended;
  };
  auto spawned = recorder::spawn_helper(executor_);
  if (!spawned) {
    co_return failed(spawned.error().display());
  }
  std::unique_ptr<recorder::RecorderProcess> process = std::move(*spawned);
  recorder::drain_stderr(executor_, process->take_stderr());
  auto input = process->take_stdin();
  if (!input) {
    co_return failed("recorder stdin");
  }
  auto output = process->take_stdout();
  if (!output) {
    co_return failed("recorder stdout");
  }
  auto written = co_await recorder::write_line(*input, kWatchLine);
  if (!written) {
    co_return failed(written.error());
  }

  // The lines arrive through a channel, so that waiting for one can be
  // given up for a tick or a wake without losing part of a line.
  auto lines = std::make_shared<runtime::Channel<std::optional<std::string>>>(executor_, 16);
  // The channel and the reader are shared with the detached reader task, so they stay alive while
  // that task still uses them.
  auto reader = std::make_shared<recorder::LineReader>(std::move(*output));
  asio::co_spawn(
      executor_,
      [lines, reader]() -> runtime::Task<void> {
        while (true) {
          auto line = co_await reader->next_line();
          // The end of output is sent as an empty line so the loop sees it. The reader then stops,
          // as it also does when a send fails.
          const bool ended = !line;
          auto sent = co_await lines->async_send(asio::error_code{}, std::move(line),
                                                 asio::experimental::as_tuple(asio::use_awaitable));
          if (std::get<0>(sent) || ended) co_return;
        }
      },
      asio::detached);

  RunEnd end = RunEnd::Ended;
  asio::steady_timer tick(executor_);
  // A zero expiry makes the first wait end at once, so one pass runs before the first line
  // arrives.
  tick.expires_after(std::chrono::seconds(0));
  while (true) {
    // Whichever of a line, the tick or a wake comes first wins; `||` cancels the other two, and
    // `index()` tells which won.
    auto next = co_await (lines->async_receive(asio::experimental::as_tuple(asio::use_awaitable)) ||
                          tick.async_wait(asio::experimental::as_tuple(asio::use_awaitable)) || changed_.wait());
    if (next.index() == 0) {
      auto received = std::get<0>(std::move(next));
      std::optional<std::string> line = std::move(std::get<1>(received));
      // A failed receive, or the end of the recorder's output, ends the run as Ended.
      if (std::get<0>(received) || !line) break;
      const bool go_on = co_await handle_line(app_, watch, env_, *line);
      if (!go_on) {
        end = RunEnd::Unsupported;
        break;
      }
    } else if (next.index() == 1) {
      // The tick is rearmed before the awaits, so the tick period does not grow by the time each
      // pass takes.
      tick.expires_after(env_.tick);
      const bool needed = co_await watch_needed(app_, env_);
      if (!needed) {
        end = RunEnd::NotNeeded;
        break;
      }
      co_await offer_call(app_, watch, env_);
    } else {
      const bool needed = co_await watch_needed(app_, env_);
      if (!needed) {
        end = RunEnd::NotNeeded;
        break;
      }
    }
  }
  // Closing the channel makes the reader task's next send fail, so that task ends.
  lines->close();
  input.reset();  // the recorder ends by itself once its input closes
  // When the watch is no longer needed, the recorder is killed at once. Otherwise it has
  // `kRecorderExitWait` to end after its input closes.
  if (end == RunEnd::NotNeeded) process->kill();
  const bool exited = co_await process->wait_exit(kRecorderExitWait);
  if (!exited) {
    QLOG_INFO(kCallsTarget, "watch recorder still running after its input closed; killed");
    process->kill_and_reap();
  }
  co_return end;
}

runtime::Task<void> ask_call_ended(App& app, std::string note_id, std::string call) {
  const words::Words& words = words::current(app.state);
  // The fallback "call in <app>" text is passed to `meeting_title` along with the note id.
  std::string fallback = words::fill(words.call_in, "{app}", call);
  std::string name = co_await recorder::meeting_title(app, note_id, fallback);
  std::string body = words::fill(words.recording_continues, "{name}", name);
  // The by-reference captures stay valid because the blocking call is awaited before the task
  // ends.
  co_await runtime::spawn_blocking(app.blocking, [&] {
    notifications::show_meeting("ended", words.call_ended, body, note_id, words);
    return true;
  });
}

}  // namespace quillet::calls
