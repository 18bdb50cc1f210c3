// Remote control by a WebDriver is something only the end-to-end tests ask
// for: the program's web context allows it, and its views are created
// controlled by automation, only when QUILLET_AUTOMATION is exactly "1".
#include "shell/main_thread.h"
#include "shell/program.h"
#include "shell/web_context.h"
#include "shell/windows.h"
#include "support/page.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace quillet;
using namespace std::chrono_literals;

namespace {

struct Case {
  std::optional<const char*> value;  // nullopt: the variable is not set
  bool allowed;
};

TEST(Automation, IsAllowedOnlyWhenTheVariableIsExactlyOne) {
  e2e::Session session;
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  shell::main_thread::adopt();
  auto runtime = runtime::Runtime::create({.workers = 1, .blocking_threads = 1}).value();
  dispatcher::Dispatcher dispatcher(runtime->executor());

  const Case cases[] = {{std::nullopt, false}, {"", false}, {"0", false}, {"true", false},
                        {"1 ", false},         {"yes", false}, {"1", true}};
  for (const Case& c : cases) {
    const std::string shown = c.value ? std::string("\"") + *c.value + "\"" : "unset";
    if (c.value) setenv("QUILLET_AUTOMATION", *c.value, 1);
    else unsetenv("QUILLET_AUTOMATION");

    shell::Program program;
    program.api_base_url = "http://127.0.0.2:9";
    WebKitWebContext* context = shell::web_context::build(program);
    ASSERT_NE(context, nullptr) << shown;
    EXPECT_EQ(program.web_context, context) << shown;
    EXPECT_EQ(static_cast<bool>(webkit_web_context_is_automation_allowed(context)), c.allowed) << shown;

    // The views of the program follow their context. (Checked on both sides
    // only: each view starts a web process, which must finish starting
    // before the display goes.)
    if (!c.value || c.allowed) {
      shell::Windows windows(nullptr, context, dispatcher, "");
      windows.open("popover", "/popover.html", {.visible = false});
      WebKitWebView* view = windows.view("popover");
      ASSERT_NE(view, nullptr) << shown;
      EXPECT_EQ(static_cast<bool>(webkit_web_view_is_controlled_by_automation(view)), c.allowed) << shown;
      EXPECT_TRUE(e2e::spin_until([&] { return !webkit_web_view_is_loading(view); }, 30s)) << shown;
    }
    g_object_unref(context);
  }
  unsetenv("QUILLET_AUTOMATION");
}

}  // namespace
