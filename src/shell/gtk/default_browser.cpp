#include "shell/gtk/default_browser.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <string_view>

#include "os/process_signals.h"
#include "shell/gtk/gobject_ptr.h"

namespace kv::shell::gtk {

status open_in_default_browser(const std::string& url) {
  GCharPtr scheme(g_uri_parse_scheme(url.c_str()));
  if (!scheme) return error("not an absolute address: " + url);
  const std::string_view s(scheme.get());
  const bool allowed = g_ascii_strcasecmp(scheme.get(), "http") == 0 ||
                       g_ascii_strcasecmp(scheme.get(), "https") == 0 ||
                       g_ascii_strcasecmp(scheme.get(), "mailto") == 0 ||
                       g_ascii_strcasecmp(scheme.get(), "tel") == 0;
  if (!allowed) return error("addresses with the scheme " + std::string(s) + " are not opened");
  GObjectPtr<GAppInfo> app(g_app_info_get_default_for_uri_scheme(scheme.get()));
  if (!app || !G_IS_DESKTOP_APP_INFO(app.get()))
    return error("no default application for " + std::string(s) + " addresses");
  // The browser starts with the signal state of a plain launch, not with the signals the program
  // holds (os/process_signals.h): the child resets it before it executes the browser.
  GList uris = {const_cast<char*>(url.c_str()), nullptr, nullptr};
  GError* raw = nullptr;
  if (!g_desktop_app_info_launch_uris_as_manager(
          G_DESKTOP_APP_INFO(app.get()), &uris, nullptr, G_SPAWN_SEARCH_PATH,
          [](gpointer) { os::reset_signals_for_launch(); }, nullptr, nullptr, nullptr, &raw)) {
    GErrorPtr err(raw);
    return error(err ? err->message : "no default application");
  }
  return {};
}

}  // namespace kv::shell::gtk
