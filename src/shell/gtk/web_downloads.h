#pragma once
// Where the downloads a web view starts itself go.
#include <webkit2/webkit2.h>

namespace kv::shell::gtk {

// Object and data addresses reach the download folder through the page's own download commands
// already, so the web view's copy is dropped; any other download is kept, under a free name,
// never over an existing file. Main thread.
void place_web_downloads(WebKitWebContext* context);

}  // namespace kv::shell::gtk
