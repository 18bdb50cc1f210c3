#pragma once
// The "local_api" command: the pages' note, topic and tag requests. A write to
// the topic or tag catalogue goes to the server first and is followed by one
// sync pass of the library; every other request is answered from the local
// library when it can be; null tells the page to ask the server itself.
#include "app/app.h"
#include "commands/error.h"
#include "local_api/reply.h"

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quillet::local_api {

struct CommandArgs {
  std::optional<std::string> workspace;  // absent, "" and "personal": the personal library
  std::string method;
  std::string path;                 // beginning "/api/", query included
  std::optional<std::string> body;  // JSON text; absent or "": no body
  std::optional<bool> offline;
};

// A reply, or none (null to the page).
using CommandResult = tl::expected<std::optional<LocalReply>, error::IpcError>;

asio::awaitable<CommandResult> command(App& app, CommandArgs args);

// Whether a catalogue write may be sent on to the server: a method that writes,
// and a path under "/api/" without dot segments, "//", "\", "#", control or
// non-ASCII bytes, so that the request stays on the server's own host and tree.
bool forwardable(std::string_view method, std::string_view path);

}  // namespace quillet::local_api
