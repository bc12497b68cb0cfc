#pragma once
// The tray icon: an application indicator with its menu.
#include <glib-object.h>

#include "shell/app.h"
#include "shell/gtk/gobject_ptr.h"

namespace kv::shell::gtk {

// Main thread. The menu's handler lives until the process ends.
GObjectPtr<GObject> make_tray(App& app, const TrayIconSpec& tray, TrayHandler handler);

}  // namespace kv::shell::gtk
