#include "app/menu/tray_menu.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/window_state.h"

namespace kv::app {

namespace {

constexpr std::string_view main_window_label = "quen";

[[noreturn]] void broken_invariant(shell::App& app, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  app.exit_process(101);
  std::abort();  // exit_process does not return; this keeps the promise if it ever did
}

shell::WindowRef main_window(shell::App& app) {
  auto window = app.window(main_window_label);
  if (!window) broken_invariant(app, "the main window \"quen\" does not exist");
  return window;
}

void check(shell::App& app, status st, const char* what) {
  if (!st)
    broken_invariant(app, std::string("failed to ") + what + " the main window: " + st.error());
}

}  // namespace

std::vector<shell::TrayMenuItem> tray_menu() {
  return {{"show_app", "Show"}, {"hide_app", "Hide"}, {"quit", "Quit"}};
}

void handle_tray_menu_event(shell::App& app, shell::TrayEvent event) {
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
