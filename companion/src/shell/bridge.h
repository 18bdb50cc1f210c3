#pragma once
// The command bridge of one web view: the page's calls arrive through a
// script message handler with replies, go to the dispatcher with the
// window's label, and are answered exactly once. Calls are taken only from
// the top frame (the handler lives in a world that only the top frame's
// injected script enters) and only while the view shows the program's own
// pages.
#include "commands/dispatcher.h"

#include <webkit2/webkit2.h>

#include <string>

namespace quillet::shell::bridge {

// Adds the page scripts and the message handler to `manager`, which belongs
// to `view` alone; `label` names the calling window in every call.
void attach(WebKitUserContentManager* manager, WebKitWebView* view, dispatcher::Dispatcher& dispatcher,
            std::string label);

// The rejection of a call that did not come from the program's own page.
inline constexpr std::string_view kForeignPage = "calls are accepted only from the program's pages";

}  // namespace quillet::shell::bridge
