/*
 * Turns the parsed QuenConfig into the main window. Only the first window configuration is used,
 * and its settings are copied into a shell WindowSpec. The page receives that configuration as
 * JSON ahead of the built-in scripts. An invalid configuration or a failed build goes to fatal.
 */
#include "app/window/main_window.h"

#include "app/window/window_config_json.h"
#include "config/application_context.h"
#include "config/builtin.h"
#include "util/fatal.h"

namespace kv::app {

std::vector<std::string> start_scripts(const WindowConfig& window) {
  // Placed first, so window.quenConfig is already set when the later scripts run.
  return {
      "window.quenConfig = " + write_window_config_json(window),
      std::string(builtin::toast_script),
      std::string(builtin::page_behaviour_script),
      std::string(builtin::style_script),
      std::string(builtin::custom_script),
  };
}

shell::WindowRef build_main_window(shell::App& app, QuenConfig config,
                                   std::filesystem::path data_folder) {
  if (config.windows.empty()) fatal("At least one window configuration is required");
  const WindowConfig& window = config.windows.front();
  // The url type is only checked here; the url is passed to the window whichever of the two it is.
  if (window.url_type != "web" && window.url_type != "local") {
    fatal("url type can only be web or local");
  }

  shell::WindowSpec settings;
  settings.label = config::kMainWindowLabel;
  settings.url = window.url;
  // Whatever the configuration says, the window starts with an empty title, hidden and not kept at
  // the bottom.
  settings.title = "";
  settings.visible = false;
  settings.user_agent = config.user_agent.windows;
  settings.fullscreen = window.fullscreen;
  settings.resizable = window.resizable;
  settings.inner_size = shell::LogicalSize{window.width, window.height};
  settings.always_on_top = window.always_on_top;
  settings.always_on_bottom = false;
  settings.start_scripts = start_scripts(window);
  settings.data_directory = std::move(data_folder);

  auto built = app.build_window(std::move(settings));
  if (!built) fatal("Failed to build window: " + built.error());
  return std::move(built).value();
}

}  // namespace kv::app
