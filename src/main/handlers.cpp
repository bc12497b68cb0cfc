#include "main/handlers.h"

#include <cstdio>
#include <string>
#include <utility>

#include "shell/app.h"

namespace kv {

namespace {

// Window operations on the main thread do not fail in this program; one that does is a broken
// invariant, handled like a failed start.
void check(shell::Window& window, status st, const char* what) {
  if (st) return;
  std::fprintf(stderr, "failed to %s the window \"%s\": %s\n", what, window.label().c_str(),
               st.error().c_str());
  std::fflush(stderr);
  window.app().exit_process(101);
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
