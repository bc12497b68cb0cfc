/*
 * Supplies the tray menu's three items and dispatches clicks on them to the main window, which is
 * looked up by its label on each click. The item ids handled here are the ones tray_menu returns,
 * and any failed lookup or window call goes to exit_on_broken_invariant.
 */
#include "app/menu/tray_menu.h"

#include <string>

#include "config/application_context.h"
#include "services/window_state.h"

namespace kv::app {

namespace {

shell::WindowRef main_window(shell::App& app) {
  auto window = app.window(config::kMainWindowLabel);
  if (!window) shell::exit_on_broken_invariant(app, "the main window \"quen\" does not exist");
  return window;
}

// Builds messages such as "failed to show the main window: <error>" from the verb passed in.
void check(shell::App& app, status st, const char* what) {
  if (!st)
    shell::exit_on_broken_invariant(
        app, std::string("failed to ") + what + " the main window: " + st.error());
}

}  // namespace

std::vector<shell::TrayMenuItem> tray_menu() {
  return {{"show_app", "Show"}, {"hide_app", "Hide"}, {"quit", "Quit"}};
}

void handle_tray_menu_event(shell::App& app, shell::TrayEvent event) {
  // Only clicks on menu items act; every other tray event returns at once.
  if (event.kind != shell::TrayEvent::Kind::menu_item_click) return;
  if (event.item_id == "quit") {
    // The process ends either way; a state that could not be written is lost with it.
    (void)shell::save_window_state(app, shell::SavedStateKinds::all);
    app.exit_process(0);
  } else if (event.item_id == "hide_app") {
    check(app, main_window(app)->minimize(), "minimise");
  } else if (event.item_id == "show_app") {
    check(app, main_window(app)->show(), "show");
  }
}

}  // namespace kv::app
