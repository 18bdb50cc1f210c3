#include "page.h"

#include <gtest/gtest.h>

namespace quillet::e2e {

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE), g_usleep(2000);
  return done();
}

std::string page_eval(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    std::string text;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, ("return JSON.stringify(await (async () => {" + body + "})());").c_str(), -1, nullptr, nullptr, nullptr,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          out->text = std::string("error: ") + error->message;
          g_error_free(error);
        } else {
          char* s = jsc_value_to_string(value);
          out->text = s;
          g_free(s);
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  spin_until([&] { return outcome.done; }, std::chrono::seconds(20));
  return outcome.text;
}

quillet::json::Value invoke(WebKitWebView* view, const std::string& command, const std::string& args) {
  std::string text = page_eval(view, "try { return { ok: await window.__QUILLET__.invoke(" + quillet::json::Value(command).dump() +
                                         ", " + args + ") }; } catch (e) { return { err: e }; }");
  auto parsed = quillet::json::Value::parse(text, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << text;
  return parsed;
}

}  // namespace quillet::e2e
