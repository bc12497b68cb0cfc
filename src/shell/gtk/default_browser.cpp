#include "shell/gtk/default_browser.h"

#include <gio/gio.h>

#include <string_view>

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
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
    GErrorPtr err(raw);
    return error(err ? err->message : "no default application");
  }
  return {};
}

}  // namespace kv::shell::gtk
