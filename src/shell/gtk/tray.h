#pragma once
// The tray icon: an application indicator with its menu.
#include <glib-object.h>

#include "shell/app.h"

namespace kv::shell::gtk {

// Main thread. The indicator lives until the process ends.
GObject* make_tray(App& app, const TrayIconSpec& tray, TrayHandler handler);

}  // namespace kv::shell::gtk
