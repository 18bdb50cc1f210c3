#include "shell/status_item.h"

#include "shell/main_thread.h"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <map>

namespace quillet::shell {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

constexpr const char* kIntrospection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// One image as the item protocol carries it: width, height, ARGB bytes in
// network order.
GVariant* pixmap(const tray_icon::Image& image) {
  std::vector<guchar> bytes;
  bytes.reserve(image.pixels.size() * 4);
  for (uint32_t p : image.pixels)
    for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<guchar>(p >> shift));
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
  return g_variant_new("(ii@ay)", image.size, image.size, data);
}

GdkPixbuf* pixbuf(const tray_icon::Image& image) {
  GdkPixbuf* out = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.size, image.size);
  guchar* rows = gdk_pixbuf_get_pixels(out);
  const int stride = gdk_pixbuf_get_rowstride(out);
  for (int y = 0; y < image.size; ++y) {
    for (int x = 0; x < image.size; ++x) {
      const uint32_t p = image.at(x, y);
      guchar* px = rows + y * stride + x * 4;
      px[0] = p >> 16, px[1] = p >> 8, px[2] = p, px[3] = p >> 24;
    }
  }
  return out;
}

}  // namespace

struct StatusItem::State {
  std::string id, tooltip;
  std::vector<MenuEntry> entries;
  Handlers handlers;
  std::vector<tray_icon::Image> images;
  std::optional<ScreenRect> last_click;

  GDBusConnection* bus = nullptr;
  std::string bus_name;
  guint object_id = 0, watch_id = 0;
  bool registered = false;  // a watcher took the item
  GCancellable* cancel = g_cancellable_new();

  DbusmenuServer* server = nullptr;
  DbusmenuMenuitem* root = nullptr;
  std::map<std::string, DbusmenuMenuitem*> menu_items;

  GtkStatusIcon* icon = nullptr;  // the stand-in, made on first need
  GtkWidget* menu = nullptr;      // the same menu for the stand-in and ContextMenu
  std::map<std::string, GtkWidget*> menu_widgets;

  void emit(const char* signal, GVariant* args = nullptr) {
    if (bus != nullptr && object_id != 0)
      g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemInterface, signal, args, nullptr);
  }

  GVariant* property(const gchar* name) {
    const std::string_view p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(id.c_str());
    if (p == "Title") return g_variant_new_string(tooltip.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName" || p == "AttentionIconName") return g_variant_new_string("");
    if (p == "IconPixmap") return pixmaps();
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps(), tooltip.c_str(), "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);  // a primary click means Activate
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  GVariant* pixmaps() {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& image : images) g_variant_builder_add_value(&builder, pixmap(image));
    return g_variant_builder_end(&builder);
  }

  void call(const gchar* method, GVariant* args) {
    const std::string_view m = method;
    if (m == "Activate") {
      gint x = 0, y = 0;
      g_variant_get(args, "(ii)", &x, &y);
      last_click = ScreenRect{x, y, 0, 0};
      if (handlers.activate) handlers.activate(*last_click);
    } else if (m == "ContextMenu") {
      gint x = 0, y = 0;
      g_variant_get(args, "(ii)", &x, &y);
      // The host names the place; no pointer event of ours led here.
      GdkRectangle at{x, y, 1, 1};
      gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_get_default_root_window(), &at, GDK_GRAVITY_SOUTH_WEST,
                             GDK_GRAVITY_NORTH_WEST, nullptr);
    }
    // A secondary click and scrolling mean nothing here.
  }

  void build_menus() {
    server = dbusmenu_server_new(kMenuPath);
    root = dbusmenu_menuitem_new();
    menu = gtk_menu_new();
    g_object_ref_sink(menu);
    for (const MenuEntry& entry : entries) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      GtkWidget* widget = nullptr;
      if (entry.id.empty()) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        widget = gtk_separator_menu_item_new();
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
        g_object_set_data_full(G_OBJECT(item), "quillet-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(+[](DbusmenuMenuitem* item, guint, gpointer self) {
                           static_cast<State*>(self)->chosen(
                               static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quillet-id")));
                         }),
                         this);
        menu_items[entry.id] = item;
        widget = gtk_menu_item_new_with_label(entry.label.c_str());
        g_object_set_data_full(G_OBJECT(widget), "quillet-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* widget, gpointer self) {
                           static_cast<State*>(self)->chosen(
                               static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "quillet-id")));
                         }),
                         this);
        menu_widgets[entry.id] = widget;
      }
      dbusmenu_menuitem_child_append(root, item);
      g_object_unref(item);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    dbusmenu_server_set_root(server, root);
  }

  void chosen(const char* item_id) {
    // Served from the loop, after the menu has finished its own work.
    std::string chosen_id = item_id != nullptr ? item_id : "";
    main_thread::queue([this, chosen_id] {
      if (handlers.menu) handlers.menu(chosen_id);
    });
  }

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  void show_fallback(bool show) {
    if (!show) {
      if (icon != nullptr) gtk_status_icon_set_visible(icon, FALSE);
      return;
    }
    if (icon == nullptr) {
      icon = gtk_status_icon_new();
      gtk_status_icon_set_name(icon, id.c_str());
      gtk_status_icon_set_title(icon, tooltip.c_str());
      gtk_status_icon_set_tooltip_text(icon, tooltip.c_str());
      g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                         auto* s = static_cast<State*>(self);
                         if (s->handlers.activate) s->handlers.activate(s->fallback_area().value_or(ScreenRect{}));
                       }),
                       this);
      g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                         gtk_menu_popup_at_pointer(GTK_MENU(static_cast<State*>(self)->menu), nullptr);
                       }),
                       this);
      g_signal_connect(icon, "query-tooltip",
                       G_CALLBACK(+[](GtkStatusIcon*, gint, gint, gboolean, GtkTooltip*, gpointer self) -> gboolean {
                         auto* s = static_cast<State*>(self);
                         if (s->handlers.hover) s->handlers.hover();
                         return FALSE;  // the tooltip text shows as usual
                       }),
                       this);
      set_fallback_image();
    }
    gtk_status_icon_set_visible(icon, TRUE);
  }

  void set_fallback_image() {
    if (icon == nullptr || images.empty()) return;
    GdkPixbuf* picture = pixbuf(images.back());
    gtk_status_icon_set_from_pixbuf(icon, picture);
    g_object_unref(picture);
  }

  std::optional<ScreenRect> fallback_area() const {
    GdkRectangle area{};
    if (icon == nullptr || !gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr)) return std::nullopt;
    return ScreenRect{area.x, area.y, area.width, area.height};
  }

  bool fallback_visible() const { return icon != nullptr && gtk_status_icon_get_visible(icon); }
  G_GNUC_END_IGNORE_DEPRECATIONS

  void register_with_watcher() {
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, cancel,
        [](GObject* source, GAsyncResult* result, gpointer self) {
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply == nullptr) {
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_error_free(error);
            if (!cancelled) static_cast<State*>(self)->show_fallback(true);
            return;
          }
          g_variant_unref(reply);
          auto* s = static_cast<State*>(self);
          s->registered = true;
          s->show_fallback(false);
        },
        this);
  }
};

StatusItem::StatusItem(std::string id, std::string tooltip, std::vector<MenuEntry> menu, Handlers handlers)
    : s_(std::make_unique<State>()) {
  s_->id = std::move(id);
  s_->tooltip = std::move(tooltip);
  s_->entries = std::move(menu);
  s_->handlers = std::move(handlers);
}

StatusItem::~StatusItem() {
  g_cancellable_cancel(s_->cancel);
  g_object_unref(s_->cancel);
  if (s_->watch_id != 0) g_bus_unwatch_name(s_->watch_id);
  if (s_->object_id != 0) g_dbus_connection_unregister_object(s_->bus, s_->object_id);
  if (s_->server != nullptr) g_object_unref(s_->server);
  if (s_->root != nullptr) g_object_unref(s_->root);
  if (s_->icon != nullptr) g_object_unref(s_->icon);
  if (s_->menu != nullptr) g_object_unref(s_->menu);
  if (s_->bus != nullptr) g_object_unref(s_->bus);
}

bool StatusItem::start() {
  main_thread::assert_current("StatusItem::start");
  s_->build_menus();
  s_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (s_->bus == nullptr) {
    s_->show_fallback(true);
    return true;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
         GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<State*>(self)->call(method, args);
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
         gpointer self) -> GVariant* {
        GVariant* value = static_cast<State*>(self)->property(name);
        if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return value;
      },
      nullptr,
      {}};
  s_->object_id = g_dbus_connection_register_object(s_->bus, kItemPath, node->interfaces[0], &vtable, s_.get(),
                                                    nullptr, nullptr);
  g_dbus_node_info_unref(node);

  // The well-known name that hosts expect of an item: one per process.
  s_->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  GVariant* owned = g_dbus_connection_call_sync(s_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", s_->bus_name.c_str(), 0u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (owned != nullptr) g_variant_unref(owned);
  else s_->bus_name = g_dbus_connection_get_unique_name(s_->bus);

  s_->watch_id = g_bus_watch_name_on_connection(
      s_->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<State*>(self)->register_with_watcher();
      },
      [](GDBusConnection*, const gchar*, gpointer self) {
        auto* s = static_cast<State*>(self);
        s->registered = false;
        s->show_fallback(true);
      },
      s_.get(), nullptr);
  return s_->object_id != 0 || s_->fallback_visible();
}

void StatusItem::set_icon(const std::vector<tray_icon::Image>& images) {
  s_->images = images;
  s_->set_fallback_image();
  s_->emit("NewIcon");
}

void StatusItem::set_label(const std::string& id, const std::string& label) {
  if (auto found = s_->menu_items.find(id); found != s_->menu_items.end())
    dbusmenu_menuitem_property_set(found->second, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
  if (auto found = s_->menu_widgets.find(id); found != s_->menu_widgets.end())
    gtk_menu_item_set_label(GTK_MENU_ITEM(found->second), label.c_str());
}

std::string StatusItem::label(const std::string& id) const {
  auto found = s_->menu_widgets.find(id);
  return found == s_->menu_widgets.end() ? "" : gtk_menu_item_get_label(GTK_MENU_ITEM(found->second));
}

bool StatusItem::using_fallback() const { return s_->fallback_visible(); }

std::optional<ScreenRect> StatusItem::area() const {
  if (using_fallback()) return s_->fallback_area();
  return s_->last_click;
}

std::string StatusItem::bus_name() const { return s_->bus_name; }

}  // namespace quillet::shell
