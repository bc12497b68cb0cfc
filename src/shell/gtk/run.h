#pragma once
// The GTK 3 + WebKitGTK run step.
#include "shell/app.h"

namespace kv::shell::gtk {

// Builds the application (GTK initialised on the calling thread, services started, the start-up
// step run) and runs the GTK main loop until the last window has closed; then the services see
// the end of the loop and the process exits with status 0. Returns only when the build fails.
Error run(AppBuilder builder, ApplicationContext context);

}  // namespace kv::shell::gtk
