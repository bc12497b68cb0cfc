#pragma once
// The GTK 3 + WebKitGTK run step.
#include "shell/app.h"

namespace kv::shell::gtk {

// Builds the application (GTK initialised on the calling thread, services started, the start-up
// step run) and runs the GTK main loop until the run ends: the last window closed, a termination
// signal (SIGTERM, SIGINT, SIGHUP) or App::exit_process. The way out saves through the services'
// on_exit, closes the windows, waits (bounded) for WebKit's network process to finish its writes
// and exit, runs the builder's end-of-run hooks and exits with status 0 (or exit_process's code).
// Returns only when the build fails.
Error run(AppBuilder builder, ApplicationContext context);

}  // namespace kv::shell::gtk
