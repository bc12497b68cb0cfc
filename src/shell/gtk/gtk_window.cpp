#include <gdk/gdkx.h>

#include <cmath>
#include <filesystem>
#include <system_error>

#include "os/known_folders.h"
#include "services/access.h"
#include "shell/gtk/app_scheme.h"
#include "shell/gtk/barrier.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/default_browser.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/page_address.h"
#include "shell/gtk/page_reply.h"
#include "util/free_file_path.h"
#include "util/json_text.h"

namespace kv::shell::gtk {

namespace {

Error gone() {
  return error("the window has been closed");
}

// Sizes may come from a saved file; keep them inside what GTK takes.
int window_extent(double logical_units) {
  if (!std::isfinite(logical_units) || logical_units < 1) return 1;
  if (logical_units > 32767) return 32767;
  return static_cast<int>(std::lround(logical_units));
}

int logical(std::int64_t physical, int scale) {
  return static_cast<int>(std::floor(static_cast<double>(physical) / scale));
}

// Weak handle for work posted to the main loop: a late callback after the window closed does
// nothing.
template <class F>
status post_to(GtkShellApp& app, std::weak_ptr<GtkShellWindow> weak, F f) {
  return app.post([weak = std::move(weak), f = std::move(f)]() mutable {
    if (auto self = weak.lock()) f(*self);
  });
}

// Downloads the web view starts itself. Object and data addresses reach the download folder
// through the page's own download commands already, so the web view's copy is dropped; any other
// download is kept, under a free name, never over an existing file.
void decide_destination(WebKitDownload* download, const gchar* suggested) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const std::string_view uri = request ? webkit_uri_request_get_uri(request) : "";
  auto folder = downloads_folder();
  std::string name = suggested ? suggested : "";
  if (auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (uri.starts_with("blob:") || uri.starts_with("data:") || !folder || name.empty() ||
      name == "." || name == "..") {
    webkit_download_cancel(download);
    return;
  }
  auto path = next_free_file_path((*folder / name).string());
  if (!path) {
    webkit_download_cancel(download);
    return;
  }
  GCharPtr file_uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
  webkit_download_set_allow_overwrite(download, FALSE);
  if (file_uri) webkit_download_set_destination(download, file_uri.get());
}

gboolean decide_destination_cb(WebKitDownload* download, gchar* suggested, gpointer) {
  // A download with no place of its own is dropped rather than left to WebKit's default one.
  if (!guarded("placing a download", false, [&] {
        decide_destination(download, suggested);
        return true;
      })) {
    webkit_download_cancel(download);
  }
  return TRUE;
}

void download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination_cb), nullptr);
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkShellApp& app, std::string label)
    : app_(app), label_(std::move(label)) {}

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

status GtkShellWindow::alive() const {
  if (!window_) return gone();
  return {};
}

status GtkShellWindow::create(const WindowSpec& settings, const std::string& resolved_url) {
  start_url_ = resolved_url;

  WebKitWebsiteDataManager* data = nullptr;
  // WebKit makes folders under the data directory and binds some into the web process's
  // sandbox, which cannot start without them: with something else in the directory's place, the
  // page's data is kept in memory only.
  std::error_code not_a_folder;
  if (settings.data_directory &&
      std::filesystem::is_directory(*settings.data_directory, not_a_folder)) {
    const std::string dir = settings.data_directory->string();
    const std::string cache = (*settings.data_directory / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", dir.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
    const std::string cookies = (*settings.data_directory / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data));
  g_object_unref(data);
  // Remote pages render in a web process with namespaces of its own that sees none of the
  // user's files: the network process writes the website data, this process the downloads.
  webkit_web_context_set_sandbox_enabled(web_context_.get(), TRUE);
  register_app_scheme(web_context_.get());
  g_signal_connect(web_context_.get(), "download-started", G_CALLBACK(download_started_cb),
                   nullptr);

  content_.reset(webkit_user_content_manager_new());
  add_bridge(content_.get(), app_.bridge_token(), label_);
  for (const auto& script : settings.start_scripts) {
    WebKitUserScript* us =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), us);
    webkit_user_script_unref(us);
  }
  g_signal_connect(content_.get(), "script-message-with-reply-received::" KV_BRIDGE_HANDLER,
                   G_CALLBACK(message_cb), this);

  WebKitSettings* web_settings = webkit_settings_new();
  // WebKit brings a page back from its back-forward cache with its WebGL canvases blank until
  // the page draws them again, which a viewer that draws on input does only when the pointer
  // moves. Going back loads the page anew instead.
  webkit_settings_set_enable_page_cache(web_settings, FALSE);
  if (settings.user_agent) {
    webkit_settings_set_user_agent(web_settings, settings.user_agent->c_str());
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                       "user-content-manager", content_.get(), "settings",
                                       web_settings, nullptr));
  g_object_unref(web_settings);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), settings.title.c_str());
  resizable_ = settings.resizable;
  fullscreen_ = settings.fullscreen;
  apply_resizable();
  gtk_window_set_keep_above(GTK_WINDOW(window_), settings.always_on_top);
  gtk_window_set_keep_below(GTK_WINDOW(window_),
                            settings.always_on_bottom && !settings.always_on_top);
  const Icon& icon = app_.context().window_icon;
  if (icon.width && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(icon.width), static_cast<int>(icon.height),
        static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
  }
  if (settings.fullscreen) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else if (settings.inner_size) {
    gtk_window_set_default_size(GTK_WINDOW(window_), window_extent(settings.inner_size->width),
                                window_extent(settings.inner_size->height));
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(delete_cb), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(destroy_cb), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(configure_cb), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(state_cb), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(load_changed_cb), this);
  gtk_widget_realize(window_);
  return {};
}

void GtkShellWindow::load() {
  webkit_web_view_load_uri(view_, start_url_.c_str());
}

void GtkShellWindow::run_script(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

status GtkShellWindow::eval(std::string script) {
  if (app_.on_main_thread()) {
    if (auto st = alive(); !st) return st;
    run_script(script);
    return {};
  }
  return post_to(app_, weak_from_this(),
                 [script = std::move(script)](GtkShellWindow& w) { w.run_script(script); });
}

status GtkShellWindow::close() {
  return post_to(app_, weak_from_this(), [](GtkShellWindow& w) { w.destroy(); });
}

void GtkShellWindow::destroy() {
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
  return PhysicalSize{static_cast<std::uint32_t>(std::max(0, w * scale)),
                      static_cast<std::uint32_t>(std::max(0, h * scale))};
}

result<PhysicalPosition> GtkShellWindow::outer_position() {
  if (!window_) return gone();
  const int scale = gtk_widget_get_scale_factor(window_);
  GdkWindow* gdk = gtk_widget_get_window(window_);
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
  maximized_ = true;
  return {};
}

status GtkShellWindow::set_fullscreen(bool on) {
  if (auto st = alive(); !st) return st;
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
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
  return {};
}

std::vector<Monitor> GtkShellWindow::available_monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = window_ ? gtk_widget_get_display(window_) : gdk_display_get_default();
  if (!display) return out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const int s = gdk_monitor_get_scale_factor(m);
    out.push_back(
        Monitor{{g.x * s, g.y * s},
                {static_cast<std::uint32_t>(g.width * s), static_cast<std::uint32_t>(g.height * s)},
                static_cast<double>(s)});
  }
  return out;
}

// --- events ---------------------------------------------------------------------------------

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

// --- page bridge ----------------------------------------------------------------------------

gboolean GtkShellWindow::message_cb(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self) {
  handle_page_call(
      reply, [&] { static_cast<GtkShellWindow*>(self)->on_script_message(message, reply); },
      [&](const std::string& why) {
        reply_bridge(jsc_value_get_context(message), reply, false, jsontext::quoted(why));
      });
  return TRUE;
}

void GtkShellWindow::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Arrays still waiting for their call belong to a document that is gone.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShellWindow*>(self)->parts_.clear();
}

void GtkShellWindow::on_script_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  JSCContext* ctx = jsc_value_get_context(message);
  if (parts_.take(message, app_.bridge_token())) {
    reply_bridge(ctx, reply, true, "null");
    return;
  }
  BridgeCall call;
  if (!read_bridge_call(message, app_.bridge_token(), call)) {
    reply_bridge(ctx, reply, false, jsontext::quoted("malformed bridge message"));
    return;
  }
  // Taken whatever becomes of the call, so that nothing is left waiting.
  std::map<std::uint32_t, json::Value> bytes = parts_.claim(call.id);
  const PageAddress page = page_address(call.page);
  AccessDecision decision =
      check_access(app_.context(), page.url, page.scheme, page.host, label_, call.command);
  if (!decision.allowed) {
    reply_bridge(ctx, reply, false, jsontext::quoted(decision.refusal));
    return;
  }
  CallArgs args{std::move(call.args),
                call.id.empty() ? std::string() : bridge_marker(app_.bridge_token()),
                std::move(bytes)};
  switch (classify_call(call.command)) {
    case CallKind::shell_api:
      // Small, and read here: a byte array in place of a text is then no text.
      answer_shell_api(ctx, call.command, read_call_args(std::move(args)), reply);
      return;
    case CallKind::service_command:
      reply_bridge(ctx, reply, false, jsontext::quoted("command " + call.command + " not found"));
      return;
    case CallKind::program_command:
      break;
  }
  // The arguments are read by the task that runs the command, not here.
  Invocation invocation{call.command, std::move(args), shared_from_this(),
                        make_resolver(app_, ctx, reply)};
  app_.dispatch_command(std::move(invocation));
}

void GtkShellWindow::answer_shell_api(JSCContext* ctx, const std::string& command,
                                      const result<json::Value>& parsed,
                                      WebKitScriptMessageReply* reply) {
  const json::Value* arg = nullptr;
  auto member = [&](std::string_view key) -> const json::Value* {
    return parsed ? parsed->find(key) : nullptr;
  };
  status st;
  std::string value = "null";
  if (command == "window|start_dragging") {
    st = start_dragging();
  } else if (command == "window|is_fullscreen") {
    auto f = is_fullscreen();
    if (f)
      value = *f ? "true" : "false";
    else
      st = std::move(f).take_error();
  } else if (command == "window|set_fullscreen") {
    arg = member("fullscreen");
    if (!arg || arg->kind() != json::Kind::boolean) {
      st = error("invalid args `fullscreen` for command `set_fullscreen`");
    } else {
      st = set_fullscreen(arg->as_bool());
    }
  } else if (command == "shell|open") {
    arg = member("url");
    if (!arg || arg->kind() != json::Kind::string) {
      st = error("invalid args `url` for command `open`");
    } else {
      st = open_in_default_browser(std::string(arg->as_string()));
    }
  } else {
    st = error("command " + command + " not found");
  }
  if (st) {
    reply_bridge(ctx, reply, true, value);
  } else {
    reply_bridge(ctx, reply, false, jsontext::quoted(st.error()));
  }
}

}  // namespace kv::shell::gtk
