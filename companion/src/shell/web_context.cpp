#include "shell/web_context.h"

#include "pages/assets.h"
#include "app/directories.h"
#include "pages/policy.h"
#include "shell/automation.h"
#include "shell/schemes.h"

namespace quillet::shell::web_context {

WebKitWebContext* build(Program& app) {
  auto data = directories::base(directories::Base::Data);
  auto cache = directories::base(directories::Base::Cache);
  WebKitWebsiteDataManager* manager = nullptr;
  if (data && cache) {
    auto data_dir = (*data / directories::kAppId / "web").string();
    auto cache_dir = (*cache / directories::kAppId / "web").string();
    manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                       data_dir.c_str(), "base-cache-directory",
                                                       cache_dir.c_str(), nullptr));
  }
  WebKitWebContext* context =
      manager ? WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr))
              : webkit_web_context_new();
  if (manager) g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  schemes::register_all(context, {assets::embedded(),
                                  page_policy::content_security_policy(app.api_base_url, app.web_url)});
  app.web_context = context;
  if (automation::requested()) automation::enable(app);
  return context;
}

}  // namespace quillet::shell::web_context
