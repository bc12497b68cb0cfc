#include "main/handlers.h"

#include <string>
#include <utility>

#include "shell/app.h"

namespace kv {

namespace {

// Window operations on the main thread do not fail in this program; one that does is a broken
// invariant, handled like a failed start.
void check(shell::Window& window, status st, const char* what) {
  if (st) return;
  shell::exit_on_broken_invariant(
      window.app(),
      std::string("failed to ") + what + " the window \"" + window.label() + "\": " + st.error());
}

}  // namespace

void toggle_main_window(shell::Window& window) {
  auto visible = window.is_visible();
  if (!visible) {
    check(window, std::move(visible).take_error(), "query");
    return;
  }
  if (*visible) {
    check(window, window.hide(), "hide");
  } else {
    check(window, window.show(), "show");
    check(window, window.set_focus(), "focus");
  }
}

void handle_window_event(shell::WindowEvent event) {
  if (event.kind != shell::WindowEvent::Kind::close_requested || !event.window) return;
  check(*event.window, event.window->close(), "close");
  event.prevent_close();
}

}  // namespace kv
