#pragma once
// The tray menu and what its items do to the main window.
#include <vector>

#include "shell/app.h"

namespace kv::app {

// Show, Hide, Quit, in menu order.
std::vector<shell::TrayMenuItem> tray_menu();

// Main thread. `quit` saves the window state and ends the process with status 0; `hide_app`
// minimises the main window (it stays visible); `show_app` shows it, leaving a minimised window
// minimised. Anything else does nothing. A missing main window or a failed operation cannot
// happen in ordinary use and ends the process with status 101.
void handle_tray_menu_event(shell::App& app, shell::TrayEvent event);

}  // namespace kv::app
