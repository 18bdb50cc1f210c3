#include "shell/bridge.h"

#include "json/node.h"
#include "pages/policy.h"
#include "shell/bridge_scripts.h"
#include "shell/main_thread.h"

#include <fmt/format.h>

namespace quillet::shell::bridge {
namespace {

struct Binding {
  WebKitWebView* view;
  dispatcher::Dispatcher* dispatcher;
  std::string label;
};

std::string to_text(const json::Value& value) {
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// Sends the reply text back to the page; from any thread.
void send(JSCContext* context, WebKitScriptMessageReply* reply, const json::Value& id, bool ok,
          const json::Value& value) {
  std::string text = to_text(json::Value{{"id", id}, {"ok", ok}, {"value", value}});
  main_thread::post([context, reply, text = std::move(text)] {
    JSCValue* result = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);

  json::Value id = nullptr;
  const char* uri = webkit_web_view_get_uri(binding->view);
  if (uri == nullptr || !page_policy::is_app_url(uri)) {
    send(context, reply, id, false, std::string(kForeignPage));
    return TRUE;
  }
  std::string text;
  if (jsc_value_is_string(message)) {
    char* chars = jsc_value_to_string(message);
    text = chars;
    g_free(chars);
  }
  auto call = json::parse_value(text);
  if (!call || !call->is_object() || !call->contains("cmd") || !(*call)["cmd"].is_string()) {
    send(context, reply, id, false, "malformed command call");
    return TRUE;
  }
  if (call->contains("id")) id = (*call)["id"];
  const std::string name = (*call)["cmd"].get<std::string>();
  arguments::Payload payload = json::Value(nullptr);
  if (call->value("bytes", false)) payload = arguments::BytesPayload{};
  else if (call->contains("args")) payload = (*call)["args"];

  // Each answer sends the reply once; the dispatcher guarantees one answer.
  dispatcher::Reply answer(
      [context, reply, id](const json::Value& value) { send(context, reply, id, true, value); },
      [context, reply, id](const json::Value& value) { send(context, reply, id, false, value); });
  dispatcher::Call dispatched{name, std::move(payload), {binding->label}, answer};
  if (!binding->dispatcher->invoke(std::move(dispatched)))
    answer.reject(dispatcher::Dispatcher::not_found_text(name));
  return TRUE;
}

}  // namespace

void attach(WebKitUserContentManager* manager, WebKitWebView* view, dispatcher::Dispatcher& dispatcher,
            std::string label) {
  main_thread::assert_current("bridge::attach");
  using namespace bridge_scripts;
  WebKitUserScript* page = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* bridge =
      webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, bridge);
  webkit_user_content_manager_add_script(manager, page);
  webkit_user_script_unref(bridge);
  webkit_user_script_unref(page);

  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler, kWorld);
  auto* binding = new Binding{view, &dispatcher, std::move(label)};
  g_signal_connect_data(manager, fmt::format("script-message-with-reply-received::{}", kHandler).c_str(),
                        G_CALLBACK(on_message), binding,
                        [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, GConnectFlags{});
}

}  // namespace quillet::shell::bridge
