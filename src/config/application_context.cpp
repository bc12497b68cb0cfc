/*
 * Fills the shell's ApplicationContext from compile-time constants and built-in data: names and
 * version, the icon path, a remote-access rule for the start host, tray settings, page interfaces
 * and package facts.
 */
#include "config/application_context.h"

#include "config/build_info.h"
#include "config/builtin.h"

namespace kv::config {

result<shell::ApplicationContext> application_context() {
  shell::ApplicationContext c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  // Parsed early so the package entry below can hold the structured version; a bad version text is
  // the only error this returns.
  auto version = shell::parse_semantic_version(kVersion);
  if (!version)
    return error(std::string("the version `") + kVersion + "` is not a semantic version");

  const std::string icon_path = KIRVANEL_ICON_PATH;
  c.icon_paths = {icon_path};
  c.content_security_policy = std::nullopt;
  // Gives the shell APIs only to pages on the built-in start host, and only in the main window.
  c.remote_access = {shell::RemoteAccessRule{
      .scheme = std::nullopt,
      .domain = std::string(builtin::start_host),
      .windows = {kMainWindowLabel},
      .services = {},
      .shell_apis = true,
  }};
  c.updater_active = false;
  c.tray = {.icon_path = icon_path, .icon_as_template = false, .menu_on_left_click = true};
  c.page_interfaces.all = true;
  // File access from the page is limited to the $DOWNLOAD scope.
  c.page_interfaces.fs = {.all = true, .scope = {"$DOWNLOAD/*"}};
  c.global_bridge = true;
  c.dev_path = "../dist";
  c.dist_dir = "../dist";
  // The packaging tool's output is not needed at run time: no window loads built-in content.
  c.assets = {};
  // One built-in 128 x 128 icon serves both the window and the tray.
  const shell::Icon icon{128, 128, builtin::icon_rgba};
  c.window_icon = icon;
  c.tray_icon = icon;
  c.package = {.name = kProductName,
               .version = *version,
               .authors = "quen",
               .description = "A panoramic tour site as a desktop application"};
  return c;
}

}  // namespace kv::config
