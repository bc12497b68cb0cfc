#pragma once
// The activation-shortcut toggle and the window-event handler of the main window.
#include "shell/window.h"

namespace kv {

// Main thread. Hides the window when it is visible (a minimised window counts as visible),
// otherwise shows it and gives it the focus. A failed operation ends the process with 101.
void toggle_main_window(shell::Window& window);

// Main thread. A close request closes the window (posted, so it happens after this returns)
// and keeps the shell from handling the request itself; other events are left alone.
void handle_window_event(shell::WindowEvent event);

}  // namespace kv
