/*
 * Registers the kirvanel scheme with a WebKit context and turns window address texts into full
 * addresses resolved against its base; the scheme's handler finishes each request with a not-found
 * error.
 */
#include "shell/gtk/app_scheme.h"

#include <gio/gio.h>

#include "shell/gtk/gobject_ptr.h"

namespace kv::shell::gtk {

namespace {

void serve_app_content(WebKitURISchemeRequest* request, gpointer) {
  // Each request fails with not-found, and the message names the requested path.
  GErrorPtr err(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no built-in content at %s",
                            webkit_uri_scheme_request_get_path(request)));
  webkit_uri_scheme_request_finish_error(request, err.get());
}

}  // namespace

result<std::string> resolve_app_url(const std::string& text) {
  if (text == "index.html") return std::string(kAppContentBase);
  GError* raw = nullptr;
  GCharPtr resolved(g_uri_resolve_relative(kAppContentBase, text.c_str(), G_URI_FLAGS_NONE, &raw));
  GErrorPtr err(raw);
  if (!resolved) return error(err ? err->message : "the address cannot be resolved");
  GCharPtr scheme(g_uri_parse_scheme(resolved.get()));
  // The scheme is compared without regard to case, so "DATA:" addresses are refused too.
  if (scheme && g_ascii_strcasecmp(scheme.get(), "data") == 0) {
    return error("data addresses cannot be opened as a window's address");
  }
  return std::string(resolved.get());
}

void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "kirvanel", serve_app_content, nullptr, nullptr);
}

}  // namespace kv::shell::gtk
