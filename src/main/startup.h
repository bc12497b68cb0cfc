#pragma once
// The program's start: configuration, data folder, services, handlers, and the run.
#include <filesystem>
#include <string>

#include "shell/app.h"
#include "util/quen_config.h"

namespace kv {

// Never returns: the run step ends the process, and every failure ends it with status 101.
[[noreturn]] void program_main(shell::RunStep run);

// The start-up step: builds and shows the main window and registers the activation shortcut.
status on_setup(shell::App& app, QuenConfig config, std::filesystem::path data_folder,
                std::string activation_shortcut);

}  // namespace kv
