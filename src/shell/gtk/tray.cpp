/*
 * Builds a tray indicator from a TrayIconSpec: the RGBA icon is written as a PNG under the user's
 * runtime directory, and each menu entry gets a GTK item whose activation calls one shared handler
 * with the tray and item ids. Each item carries its own ItemData, which is deleted along with its
 * signal connection, while the handler is allocated once and kept for the rest of the process.
 */
#include "shell/gtk/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "shell/gtk/barrier.h"
#include "shell/gtk/gobject_ptr.h"

namespace kv::shell::gtk {

namespace {

struct ItemData {
  App* app;
  TrayHandler* handler;
  std::string tray_id;
  std::string item_id;
};

void activate_cb(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  // An empty handler makes a click do nothing.
  if (!*d->handler) return;
  guarded("a tray menu item", [d] {
    (*d->handler)(*d->app, TrayEvent{TrayEvent::Kind::menu_item_click, d->tray_id, d->item_id});
  });
}

void free_item(gpointer data, GClosure*) {
  delete static_cast<ItemData*>(data);
}

// The indicator takes an icon file; write ours where the session keeps run-time files.
std::string write_icon(const TrayIconSpec& tray) {
  const Icon& icon = tray.icon;
  // Refuses a zero width, or a byte count other than width × height × 4; for example, a 16×16 icon
  // needs exactly 1024 bytes.
  if (!icon.width || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return {};
  std::filesystem::path dir = g_get_user_runtime_dir();
  dir /= "kirvanel";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // There is one file per tray id, written over on each call.
  const std::string path = (dir / (tray.id + "-tray.png")).string();
  const GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
      reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
      static_cast<int>(icon.width), static_cast<int>(icon.height), static_cast<int>(icon.width * 4),
      nullptr, nullptr));
  const bool saved = gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", nullptr, nullptr);
  return saved ? path : std::string();
}

}  // namespace

GObjectPtr<GObject> make_tray(App& app, const TrayIconSpec& tray, TrayHandler handler) {
  // The handler must outlive every menu item; the tray lives as long as the process.
  auto* held = new TrayHandler(std::move(handler));
  const std::string icon = write_icon(tray);
  // When the icon was not written, an empty icon name is passed.
  GObjectPtr<GObject> indicator(
      G_OBJECT(app_indicator_new(tray.id.c_str(), icon.empty() ? "" : icon.c_str(),
                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS)));
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : tray.menu) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.title.c_str());
    g_signal_connect_data(mi, "activate", G_CALLBACK(activate_cb),
                          new ItemData{&app, held, tray.id, item.id}, free_item, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    gtk_widget_show(mi);
  }
  app_indicator_set_menu(APP_INDICATOR(indicator.get()), GTK_MENU(menu));
  app_indicator_set_status(APP_INDICATOR(indicator.get()), APP_INDICATOR_STATUS_ACTIVE);
  return indicator;
}

}  // namespace kv::shell::gtk
