/*
 * Turns the built-in configuration into a running application. `program_main` loads the program
 * and shell configurations and prepares the data folder, ending the process on the first failure.
 * It then fills a shell builder with the tray, services, command handler, window event handler and
 * end-of-run hook. The setup closure hands the configuration to `on_setup`, which builds and shows
 * the main window and registers the activation shortcut. `run` returns only with an error, which
 * also ends the process.
 */
#include "main/startup.h"

#include "app/invoke/downloads.h"
#include "app/menu/tray_menu.h"
#include "app/window/main_window.h"
#include "config/application_context.h"
#include "config/builtin.h"
#include "main/dispatch.h"
#include "main/handlers.h"
#include "os/known_folders.h"
#include "services/window_state.h"
#include "shell/sign_in.h"
#include "util/data_folder.h"
#include "util/fatal.h"
#include "util/shell_config.h"

namespace kv {

// Failures end the process through `fatal` rather than through the returned status, so a return
// always reports success.
status on_setup(shell::App& app, QuenConfig config, std::filesystem::path data_folder,
                std::string activation_shortcut) {
  shell::WindowRef window = app::build_main_window(app, std::move(config), std::move(data_folder));
  if (auto shown = window->show(); !shown) fatal("An unexpected error occurred: " + shown.error());
  // An empty shortcut means no global shortcut is registered.
  if (activation_shortcut.empty()) return {};
  auto registered = app.global_shortcuts().register_shortcut(
      activation_shortcut, [window] { toggle_main_window(*window); });
  if (!registered) fatal("Error registering global evoke shortcuts!: " + registered.error());
  return {};
}

void program_main(shell::RunStep run) {
  auto config = load_program_config(builtin::program_config);
  if (!config) fatal(config.error());
  auto product = load_shell_config(builtin::shell_config);
  if (!product) fatal(product.error());
  auto data_folder = prepare_data_folder(shell::roaming_app_data_folder(), *product);
  if (!data_folder) fatal(data_folder.error());

  shell::AppBuilder builder;
  // The spec is built even when no tray is set.
  shell::TrayIconSpec tray{"main", app::tray_menu(), shell::Icon{128, 128, builtin::icon_rgba}};
  if (config->system_tray.windows) builder.set_tray(std::move(tray), app::handle_tray_menu_event);

  // Checked before `front()`, which is undefined on an empty vector.
  if (config->windows.empty()) fatal("At least one window configuration is required");
  // Only the first window's shortcut is used.
  std::string shortcut = config->windows.front().activation_shortcut;

  builder.add_service(std::make_unique<shell::WindowStateService>(shell::kAllStateKinds));
  builder.add_service(std::make_unique<shell::SignInService>());
  builder.set_command_handler(dispatch_page_command);
  // The closure owns the configuration, folder and shortcut; `mutable` lets it move them into
  // `on_setup`.
  builder.set_setup([config = std::move(*config), folder = std::move(*data_folder),
                     shortcut = std::move(shortcut)](shell::App& app) mutable {
    return on_setup(app, std::move(config), std::move(folder), std::move(shortcut));
  });
  builder.add_window_event_handler(handle_window_event);
  builder.add_end_of_run_hook(app::remove_unfinished_download_files);

  auto context = config::application_context();
  if (!context) fatal(context.error());
  // The run step comes back only with an error, so reaching the next line is always a failure.
  Error failed = run(std::move(builder), std::move(*context));
  fatal("Failed to run the application: " + failed.message);
}

}  // namespace kv
