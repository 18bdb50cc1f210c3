#include "shell/web_context.h"

#include "pages/assets.h"
#include "app/directories.h"
#include "pages/policy.h"
#include "shell/automation.h"
#include "shell/schemes.h"

#include <sys/stat.h>

#include <optional>
#include <string>

namespace quillet::shell::web_context {

namespace {

// The folder for WebKit's files under the application's own folder, made 0700
// before WebKit writes there (it would make it 0755, and its files 0644).
std::optional<std::string> private_web_folder(directories::Base which) {
  auto folder = directories::app_folder(which);
  if (!folder) return std::nullopt;
  const auto web = *folder / "web";
  if (!directories::create_private(web) || ::chmod(web.c_str(), 0700) != 0) return std::nullopt;
  return web.string();
}

}  // namespace

WebKitWebContext* build(Program& app) {
  auto data_dir = private_web_folder(directories::Base::Data);
  auto cache_dir = private_web_folder(directories::Base::Cache);
  // Without private folders nothing of the pages is kept on disk at all.
  WebKitWebsiteDataManager* manager =
      data_dir && cache_dir
          ? WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                     data_dir->c_str(), "base-cache-directory",
                                                     cache_dir->c_str(), nullptr))
          : webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  schemes::register_all(context, {assets::embedded(),
                                  page_policy::content_security_policy(app.api_base_url, app.web_url)});
  app.web_context = context;
  if (automation::requested()) automation::enable(app);
  return context;
}

}  // namespace quillet::shell::web_context
