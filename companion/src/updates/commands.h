#pragma once
// The page commands of self-update: the snapshot, a check asked for by the
// user, and installing the version a page offers.
#include "app/app.h"
#include "commands/dispatcher.h"
#include "runtime/runtime.h"

#include <functional>
#include <string>

namespace quillet::updates {

using Answer = tl::expected<json::Value, error::IpcError>;

void register_commands(dispatcher::Dispatcher& dispatcher, std::function<App&()> app);

// "check_update": the snapshot after the check.
runtime::Task<Answer> check_update(App& app);
// "install_update": never answers when it succeeds: the program restarts.
runtime::Task<Answer> install_update(App& app, std::string version);

}  // namespace quillet::updates
