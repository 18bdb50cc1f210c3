#pragma once
// Driving a page from a window test: running the main loop until something
// holds, and running script in a web view's page.
#include "json/value.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

namespace quillet::e2e {

// Runs the main loop until `done` or the limit; answers `done()`.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Runs an async function body in the page's own world and returns its result
// as JSON text (or "error: " and the text of the exception it threw).
std::string page_eval(WebKitWebView* view, const std::string& body);

// invoke() from the page, as the page itself would: {"ok": value} or {"err": value}.
quillet::json::Value invoke(WebKitWebView* view, const std::string& command, const std::string& args = "{}");

}  // namespace quillet::e2e
