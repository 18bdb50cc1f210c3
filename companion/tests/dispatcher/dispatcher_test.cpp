/*
 * Drives the dispatcher with handlers registered per test and checks how each call is answered
 * through its Reply. Synchronous handlers answer inside invoke(), while asynchronous ones run as
 * tasks on a two-worker runtime and read their arguments there. Names missing from the command
 * table make invoke() return false without answering. Registration mistakes and a second answer to
 * one Reply end the process, which the death tests check.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <future>

using namespace quillet;
using dispatcher::Call;
using dispatcher::Dispatcher;
using dispatcher::Reply;
using json::Value;

namespace {

// ok is true for a resolve and false for a reject; value holds what was passed.
struct Answer {
  bool ok;
  Value value;
};

// A call whose answer arrives in a future.
struct Pending {
  std::promise<Answer> promise;
  // The future is taken at construction so a test can wait on it before or after the answer
  // arrives.
  std::future<Answer> future = promise.get_future();
  // The Reply's callbacks capture this Pending, so it must outlive the call. The window defaults
  // to "note-1".
  Call call(std::string name, Value args, std::string window = "note-1") {
    return Call{std::move(name), std::move(args), {std::move(window)},
                Reply([this](const Value& v) { promise.set_value({true, v}); },
                      [this](const Value& v) { promise.set_value({false, v}); })};
  }
  Answer get() { return future.get(); }
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Each test gets a fresh runtime and dispatcher, so handlers registered in one test do not carry
  // over to another.
  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create({.workers = 2, .blocking_threads = 1}).value();
  Dispatcher dispatcher{rt->executor()};
};

}  // namespace

TEST_F(DispatcherTest, RunsSyncWorkInPlaceWithTheCallingWindow) {
  dispatcher.set_sync("window_pin", [](const dispatcher::CallContext& c, const arguments::Arguments& a) {
    return dispatcher::Result(Value{{"window", c.window}, {"pinned", a.optional_flag("pinned").value_or(false)}});
  });
  Pending p;
  EXPECT_TRUE(dispatcher.invoke(p.call("window_pin", {{"pinned", true}})));
  // A zero wait that is already ready proves the handler answered before invoke() returned.
  ASSERT_EQ(p.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);  // answered inside invoke
  Answer a = p.get();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, (Value{{"window", "note-1"}, {"pinned", true}}));
}

TEST_F(DispatcherTest, RejectsWithTheErrorObjectOrTheArgumentText) {
  dispatcher.set_sync("open_tag_window", [](const auto&, const auto&) {
    return dispatcher::Result(tl::unexpected(error::IpcError::internal("empty tag")));
  });
  Pending failed;
  dispatcher.invoke(failed.call("open_tag_window", {{"tag", ""}}));
  Answer a = failed.get();
  EXPECT_FALSE(a.ok);
  // An IpcError rejects as an object with kind and message, while an argument refusal rejects as a
  // plain string.
  EXPECT_EQ(a.value, (Value{{"kind", "internal"}, {"message", "empty tag"}}));

  Pending refused;
  dispatcher.invoke(refused.call("open_tag_window", Value::object()));
  Answer r = refused.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "invalid args `tag` for command `open_tag_window`: command open_tag_window missing required key tag");
}

TEST_F(DispatcherTest, CommandsWithoutTheirOwnerAnswerNotAvailable) {
  // Both names are in the table but have no handler here; invoke() still reports them handled and
  // answers "not available yet".
  for (const char* name : {"sign_out", "get_session"}) {  // one synchronous, one asynchronous; none registered here
    Pending p;
    EXPECT_TRUE(dispatcher.invoke(p.call(name, Value::object())));
    Answer a = p.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, (Value{{"kind", "internal"}, {"message", "not available yet"}})) << name;
  }
}

TEST_F(DispatcherTest, RunsAsyncWorkAsATaskOnTheRuntime) {
  std::promise<bool> on_worker;
  dispatcher.set_async("install_update", [&](dispatcher::CallContext, arguments::Arguments a) -> runtime::Task<dispatcher::Result> {
    // Records whether the task body runs on one of the runtime's workers.
    on_worker.set_value(rt->on_worker());
    co_return Value(a.text("version"));
  });
  Pending p;
  EXPECT_TRUE(dispatcher.invoke(p.call("install_update", {{"version", "1.2.3"}})));
  Answer a = p.get();
  EXPECT_TRUE(on_worker.get_future().get());
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "1.2.3");

  Pending refused;  // arguments are read inside the task, and refused from there
  dispatcher.invoke(refused.call("install_update", {{"version", 3}}));
  Answer r = refused.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "invalid args `version` for command `install_update`: invalid type: integer `3`, expected a string");
}

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  for (const char* name : {"Sign_Out", "sign_out ", "launch_rockets"}) {
    Pending p;
    // invoke() returns false and never calls the Reply, so the future stays unset.
    EXPECT_FALSE(dispatcher.invoke(p.call(name, Value::object())));
    EXPECT_EQ(p.future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  }
  // This is the text that callers give for an unhandled name.
  EXPECT_EQ(Dispatcher::not_found_text("Sign_Out"), "Command Sign_Out not found");
}

TEST(DispatcherDeath, RegisteringOutsideTheTableOrTwiceStops) {
  asio::io_context io;  // no threads: death tests fork
  Dispatcher d{io.get_executor()};
  auto none = [](const auto&, const auto&) { return dispatcher::Result(Value(nullptr)); };
  EXPECT_DEATH(d.set_sync("no_such_command", none), "no command named no_such_command");
  // get_session is asynchronous in the table, so registering it as synchronous is refused.
  EXPECT_DEATH(d.set_sync("get_session", none), "wrong mode");
  d.set_sync("sign_out", none);
  // The first registration of sign_out succeeds; only the repeat ends the process.
  EXPECT_DEATH(d.set_sync("sign_out", none), "registered twice");
}

TEST(Reply, ASecondAnswerStopsTheProgram) {
  Reply reply([](const Value&) {}, [](const Value&) {});
  reply.resolve(nullptr);
  // A Reply accepts exactly one resolve or reject.
  EXPECT_DEATH(reply.reject("again"), "answered twice");
}
