#include "shell/automation.h"

#include "shell/popover.h"

#include <cstdlib>
#include <cstring>

namespace quillet::shell::automation {

bool requested() {
  const char* value = std::getenv("QUILLET_AUTOMATION");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void enable(Program& app) {
  webkit_web_context_set_automation_allowed(app.web_context, TRUE);
  g_signal_connect(app.web_context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, "quillet-companion");
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     // The driver's first browsing context is the popover: the pages open every other window.
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                        auto& app = *static_cast<Program*>(data);
                                        return app.windows ? app.windows->view(std::string(popover::kLabel)) : nullptr;
                                      }),
                                      data);
                   }),
                   &app);
}

}  // namespace quillet::shell::automation
