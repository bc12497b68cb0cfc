// The window and its operations.
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "shell/gtk/app_scheme.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/web_downloads.h"

namespace kv::shell::gtk {

namespace {

// Every query and operation returns this same error once the GTK window is gone.
Error gone() {
  return error("the window has been closed");
}

// Sizes may come from a saved file; keep them inside what GTK takes.
int window_extent(double logical_units) {
  // A non-finite value or one under 1 becomes 1, anything over 32767 becomes 32767, and the rest
  // round to nearest: 0.4 or NaN gives 1, 40000 gives 32767, 799.6 gives 800.
  if (!std::isfinite(logical_units) || logical_units < 1) return 1;
  if (logical_units > 32767) return 32767;
  return static_cast<int>(std::lround(logical_units));
}

// Divides a physical coordinate by the window's scale and rounds down, not toward zero: -3 at
// scale 2 gives floor(-1.5) = -2, and 1921 at scale 2 gives 960.
int logical(std::int64_t physical, int scale) {
  return static_cast<int>(std::floor(static_cast<double>(physical) / scale));
}

// Weak handle for work posted to the main loop: a late callback after the window closed does
// nothing.
template <class F>
status post_to(GtkShellApp& app, std::weak_ptr<GtkShellWindow> weak, F f) {
  // The window is locked only when the closure runs on the main loop. The status returned is
  // whether the post was accepted, which fails once the loop has ended, not whether the work ran.
  return app.post([weak = std::move(weak), f = std::move(f)]() mutable {
    if (auto self = weak.lock()) f(*self);
  });
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkShellApp& app, std::string label)
    : app_(app), label_(std::move(label)) {}

// Handlers are disconnected before the widget is destroyed so that the "destroy" signal this emits
// does not reach destroy_cb with a window that is being torn down. The content manager's handler
// goes too, so that a later message never reaches this object.
GtkShellWindow::~GtkShellWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
}

App& GtkShellWindow::app() {
  return app_;
}

// window_ is null once the GTK window is destroyed, so this is the guard every operation checks
// first.
status GtkShellWindow::alive() const {
  if (!window_) return gone();
  return {};
}

// Runs on the main thread. The steps build on each other: data manager, then web context, then
// content manager, then settings, then the view that takes all three, then the GTK window that
// holds the view. Loading is left to load().
status GtkShellWindow::create(const WindowSpec& settings, const std::string& resolved_url) {
  start_url_ = resolved_url;

  GObjectPtr<WebKitWebsiteDataManager> data;
  // WebKit makes folders under the data directory and binds some into the web process's
  // sandbox, which cannot start without them: with something else in the directory's place, the
  // page's data is kept in memory only.
  std::error_code not_a_folder;
  // The error_code overload does not throw: an unreadable path, a missing path or a file in that
  // place all count as not a folder and take the ephemeral branch.
  if (settings.data_directory &&
      std::filesystem::is_directory(*settings.data_directory, not_a_folder)) {
    const std::string dir = settings.data_directory->string();
    const std::string cache = (*settings.data_directory / "cache").string();
    data.reset(webkit_website_data_manager_new("base-data-directory", dir.c_str(),
                                               "base-cache-directory", cache.c_str(), nullptr));
    const std::string cookies = (*settings.data_directory / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    data.reset(webkit_website_data_manager_new_ephemeral());
  }
  // The local data handle is released when create returns, so from then on the data manager lives
  // through the context.
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  // Remote pages render in a web process with namespaces of its own that sees none of the
  // user's files: the network process writes the website data, this process the downloads.
  webkit_web_context_set_sandbox_enabled(web_context_.get(), TRUE);
  register_app_scheme(web_context_.get());
  place_web_downloads(web_context_.get());

  content_.reset(webkit_user_content_manager_new());
  // The bridge is added before the caller's start scripts so that it runs ahead of them in each
  // document.
  add_bridge(content_.get(), app_.bridge_token(), label_);
  for (const auto& script : settings.start_scripts) add_start_script(content_.get(), script);
  // The detailed signal name limits this handler to messages posted to the bridge's handler name.
  g_signal_connect(content_.get(), "script-message-with-reply-received::" KV_BRIDGE_HANDLER,
                   G_CALLBACK(message_cb), this);

  const GObjectPtr<WebKitSettings> web_settings(webkit_settings_new());
  // WebKit brings a page back from its back-forward cache with its WebGL canvases blank until
  // the page draws them again, which a viewer that draws on input does only when the pointer
  // moves. Going back loads the page anew instead.
  webkit_settings_set_enable_page_cache(web_settings.get(), FALSE);
  if (settings.user_agent) {
    webkit_settings_set_user_agent(web_settings.get(), settings.user_agent->c_str());
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                       "user-content-manager", content_.get(), "settings",
                                       web_settings.get(), nullptr));

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), settings.title.c_str());
  // Both flags are set before apply_resizable, which reads them together.
  resizable_ = settings.resizable;
  fullscreen_ = settings.fullscreen;
  apply_resizable();
  gtk_window_set_keep_above(GTK_WINDOW(window_), settings.always_on_top);
  // When both are asked for, keep-above wins and keep-below is turned off.
  gtk_window_set_keep_below(GTK_WINDOW(window_),
                            settings.always_on_bottom && !settings.always_on_top);
  const Icon& icon = app_.context().window_icon;
  // The icon is used only when its pixel data matches its size exactly: 32×32 needs 32·32·4 = 4096
  // bytes, with four bytes per pixel and a row stride of width·4. Any other icon leaves the window
  // without one.
  if (icon.width && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
    const GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
        reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(icon.width), static_cast<int>(icon.height),
        static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf.get());
  }
  // A full-screen start skips the default size, which would not apply anyway.
  if (settings.fullscreen) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else if (settings.inner_size) {
    gtk_window_set_default_size(GTK_WINDOW(window_), window_extent(settings.inner_size->width),
                                window_extent(settings.inner_size->height));
  }
  // Only the view is shown here. The window stays hidden until show(), which build_window calls
  // when the spec asks for it.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(delete_cb), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(destroy_cb), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(configure_cb), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(state_cb), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(load_changed_cb), this);
  // Realizing creates the GdkWindow before the first show.
  gtk_widget_realize(window_);
  return {};
}

// Kept apart from create so that the caller can register the window and notify services before the
// first page starts loading.
void GtkShellWindow::load() {
  webkit_web_view_load_uri(view_, start_url_.c_str());
}

void GtkShellWindow::run_script(const std::string& script) {
  // After destroy the view may be gone. The script runs with no callback, so its result and any
  // error are dropped.
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

status GtkShellWindow::eval(std::string script) {
  // On the main thread the script runs at once and a closed window is reported. From another
  // thread it is posted, the status only tells whether the post succeeded, and a window closed
  // meanwhile makes it a no-op.
  if (app_.on_main_thread()) {
    if (auto st = alive(); !st) return st;
    run_script(script);
    return {};
  }
  return post_to(app_, weak_from_this(),
                 [script = std::move(script)](GtkShellWindow& w) { w.run_script(script); });
}

status GtkShellWindow::close() {
  // This is posted even on the main thread, so the destroy, and the destroy handlers it triggers,
  // run from the loop rather than inside the caller.
  return post_to(app_, weak_from_this(), [](GtkShellWindow& w) { w.destroy(); });
}

void GtkShellWindow::destroy() {
  // This emits "destroy", which reaches destroy_cb. Once window_ is null a further call does
  // nothing.
  if (window_) gtk_widget_destroy(window_);
}

status GtkShellWindow::show() {
  if (auto st = alive(); !st) return st;
  if (!gtk_widget_get_visible(window_)) gtk_widget_show(window_);
  return {};
}

status GtkShellWindow::hide() {
  if (auto st = alive(); !st) return st;
  gtk_widget_hide(window_);
  return {};
}

status GtkShellWindow::minimize() {
  if (auto st = alive(); !st) return st;
  gtk_window_iconify(GTK_WINDOW(window_));
  return {};
}

status GtkShellWindow::set_focus() {
  if (auto st = alive(); !st) return st;
  // The current event's timestamp lets the window manager treat the focus request as following
  // user input.
  gtk_window_present_with_time(GTK_WINDOW(window_), gtk_get_current_event_time());
  return {};
}

result<bool> GtkShellWindow::is_visible() {
  if (!window_) return gone();
  return static_cast<bool>(gtk_widget_get_visible(window_));
}

result<bool> GtkShellWindow::is_maximized() {
  if (!window_) return gone();
  return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(window_)));
}

result<bool> GtkShellWindow::is_fullscreen() {
  if (!window_) return gone();
  // This reports the flag kept by create and set_fullscreen, not a query of GTK.
  return fullscreen_;
}

result<bool> GtkShellWindow::is_decorated() {
  if (!window_) return gone();
  return static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(window_)));
}

result<PhysicalSize> GtkShellWindow::inner_size() {
  if (!window_) return gone();
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  const int scale = gtk_widget_get_scale_factor(window_);
  // GTK reports logical units, which are scaled up: 800×600 at scale 2 gives 1600×1200. Negatives
  // are clamped to 0 before the unsigned cast.
  return PhysicalSize{static_cast<std::uint32_t>(std::max(0, w * scale)),
                      static_cast<std::uint32_t>(std::max(0, h * scale))};
}

result<PhysicalPosition> GtkShellWindow::outer_position() {
  if (!window_) return gone();
  const int scale = gtk_widget_get_scale_factor(window_);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  // A mapped window's frame extents include the decorations. Before mapping only GTK's own idea of
  // the position is available.
  if (gdk && gtk_widget_get_mapped(window_)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return PhysicalPosition{frame.x * scale, frame.y * scale};
  }
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return PhysicalPosition{x * scale, y * scale};
}

result<double> GtkShellWindow::scale_factor() {
  if (!window_) return gone();
  return static_cast<double>(gtk_widget_get_scale_factor(window_));
}

status GtkShellWindow::set_decorations(bool on) {
  if (auto st = alive(); !st) return st;
  gtk_window_set_decorated(GTK_WINDOW(window_), on);
  return {};
}

status GtkShellWindow::set_inner_size(LogicalSize size) {
  if (auto st = alive(); !st) return st;
  const int w = window_extent(size.width);
  const int h = window_extent(size.height);
  // The default size governs a window not yet shown, and resize a shown one, so both are set.
  gtk_window_set_default_size(GTK_WINDOW(window_), w, h);
  gtk_window_resize(GTK_WINDOW(window_), w, h);
  return {};
}

status GtkShellWindow::set_outer_position(PhysicalPosition position) {
  if (auto st = alive(); !st) return st;
  const int scale = gtk_widget_get_scale_factor(window_);
  gtk_window_move(GTK_WINDOW(window_), logical(position.x, scale), logical(position.y, scale));
  return {};
}

status GtkShellWindow::maximize() {
  if (auto st = alive(); !st) return st;
  gtk_window_maximize(GTK_WINDOW(window_));
  // Only this method sets the flag, and it is not cleared here.
  maximized_ = true;
  return {};
}

status GtkShellWindow::set_fullscreen(bool on) {
  if (auto st = alive(); !st) return st;
  // The flag is set before apply_resizable, so entering full screen lifts a fixed size and leaving
  // restores the configured one.
  fullscreen_ = on;
  apply_resizable();
  if (on) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
  return {};
}

// A window that is not resizable tells the window manager its natural size as both its least
// and its greatest, and the window manager then keeps it at that size in full screen too: full
// screen makes the window resizable until it ends.
void GtkShellWindow::apply_resizable() {
  // The window is resizable when it was configured so or while it is full screen.
  gtk_window_set_resizable(GTK_WINDOW(window_), resizable_ || fullscreen_);
}

status GtkShellWindow::start_dragging() {
  if (auto st = alive(); !st) return st;
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return error("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The drag starts as primary button 1 from the pointer's current root position, stamped with the
  // current event time.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
  return {};
}

std::vector<Monitor> GtkShellWindow::available_monitors() {
  std::vector<Monitor> out;
  // After the window is destroyed, the default display is used instead.
  GdkDisplay* display = window_ ? gtk_widget_get_display(window_) : gdk_display_get_default();
  if (!display) return out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    // Monitor geometry is logical, so position and size are multiplied by that monitor's scale:
    // 1920×1080 at (1920,0) with scale 2 gives 3840×2160 at (3840,0).
    const int s = gdk_monitor_get_scale_factor(m);
    out.push_back(
        Monitor{{g.x * s, g.y * s},
                {static_cast<std::uint32_t>(g.width * s), static_cast<std::uint32_t>(g.height * s)},
                static_cast<double>(s)});
  }
  return out;
}

}  // namespace kv::shell::gtk
