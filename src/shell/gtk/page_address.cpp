/*
 * Splits an address with GLib's URI parser, keeping the full text and copying scheme and host,
 * each left empty where GLib returns none.
 */
#include "shell/gtk/page_address.h"

#include "shell/gtk/gobject_ptr.h"

namespace kv::shell::gtk {

PageAddress page_address(const std::string& uri) {
  PageAddress page;
  page.url = uri;
  const GUriPtr parsed(g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return page;
  page.scheme = g_uri_get_scheme(parsed.get()) ? g_uri_get_scheme(parsed.get()) : "";
  page.host = g_uri_get_host(parsed.get()) ? g_uri_get_host(parsed.get()) : "";
  return page;
}

}  // namespace kv::shell::gtk
