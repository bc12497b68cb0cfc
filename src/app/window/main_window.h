#pragma once
// The main window "quen" and its start scripts.
#include <filesystem>
#include <string>

#include "shell/app.h"
#include "util/quen_config.h"

namespace kv::app {

// The five start scripts, in the order the window runs them.
std::vector<std::string> start_scripts(const WindowConfig& window);

// Builds the main window hidden. Every failure ends the process.
shell::WindowRef build_main_window(shell::App& app, QuenConfig config,
                                   std::filesystem::path data_folder);

}  // namespace kv::app
