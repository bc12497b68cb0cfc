// The GTK window's signals, turned into the window events the program sees.
#include <algorithm>
#include <memory>

#include "shell/gtk/barrier.h"
#include "shell/gtk/gtk_shell.h"

namespace kv::shell::gtk {

bool GtkShellWindow::on_delete() {
  WindowEvent event{WindowEvent::Kind::close_requested,
                    shared_from_this(),
                    {},
                    {},
                    std::make_shared<bool>(false)};
  app_.window_event(event);
  return *event.close_prevented;
}

void GtkShellWindow::on_destroyed() {
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  // The WebKit objects go with the GTK window, not with the last handle of this object, which a
  // task may hold long after (its release is posted to the main thread).
  content_.reset();
  web_context_.reset();
  window_ = nullptr;
  view_ = nullptr;
  auto self = shared_from_this();  // keeps this alive while the app lets go of it
  app_.window_event(WindowEvent{WindowEvent::Kind::destroyed, self, {}, {}, nullptr});
  app_.window_destroyed(label_);
}

void GtkShellWindow::on_configure(int x, int y, int width, int height) {
  const int scale = window_ ? gtk_widget_get_scale_factor(window_) : 1;
  PhysicalPosition position{x * scale, y * scale};
  if (auto frame = outer_position()) position = *frame;
  if (!have_position_ || position.x != last_position_.x || position.y != last_position_.y) {
    have_position_ = true;
    last_position_ = position;
    app_.window_event(WindowEvent{WindowEvent::Kind::moved, shared_from_this(), position, {}, {}});
  }
  app_.window_event(WindowEvent{WindowEvent::Kind::resized,
                                shared_from_this(),
                                {},
                                {static_cast<std::uint32_t>(std::max(0, width * scale)),
                                 static_cast<std::uint32_t>(std::max(0, height * scale))},
                                {}});
}

gboolean GtkShellWindow::delete_cb(GtkWidget*, GdkEvent*, gpointer self) {
  return guarded("a close request", false,
                 [&] { return static_cast<GtkShellWindow*>(self)->on_delete(); });
}

void GtkShellWindow::destroy_cb(GtkWidget*, gpointer self) {
  guarded("closing a window", [&] { static_cast<GtkShellWindow*>(self)->on_destroyed(); });
}

gboolean GtkShellWindow::configure_cb(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  guarded("a window move or resize", [&] {
    static_cast<GtkShellWindow*>(self)->on_configure(e->x, e->y, e->width, e->height);
  });
  return FALSE;
}

gboolean GtkShellWindow::state_cb(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  w->fullscreen_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  w->maximized_ = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w->apply_resizable();
  return FALSE;
}

}  // namespace kv::shell::gtk
