#pragma once
// The application's own content scheme and the window addresses resolved against it.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/app.h"

namespace kv::shell::gtk {

// Base address of the application's built-in content.
inline constexpr const char* kAppContentBase = "kirvanel://localhost/";

// "index.html" is the base itself; other texts are resolved against the base, so an absolute
// address replaces it. Data addresses are refused.
result<std::string> resolve_app_url(const std::string& text);

void register_app_scheme(WebKitWebContext* context);

}  // namespace kv::shell::gtk
