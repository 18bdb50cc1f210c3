#include "shell/link_probe.h"

#include "windows/link_targets.h"
#include "shell/main_thread.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace quillet::shell::link_probe {

void probe(std::function<void(bool)> answer) {
  main_thread::assert_current("link_probe::probe");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  auto* pending = new std::function<void(bool)>(std::move(answer));
  gtk_clipboard_request_targets(
      clipboard,
      [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
        auto* reply = static_cast<std::function<void(bool)>*>(data);
        std::vector<std::string> targets;
        for (gint i = 0; atoms != nullptr && i < count; ++i) {
          gchar* name = gdk_atom_name(atoms[i]);
          targets.emplace_back(name);
          g_free(name);
        }
        (*reply)(link_targets::offers_link(targets));
        delete reply;
      },
      pending);
}

}  // namespace quillet::shell::link_probe
