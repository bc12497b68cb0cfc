#include <cstdio>
#include <cstdlib>

#include "shell/gtk/bridge.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/run.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/x11_shortcuts.h"

namespace kv::shell::gtk {

namespace {

// Owns one posted closure; GLib frees it whether or not it ran.
gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

// Nothing of the process is torn down: the loop ends it as a whole.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

GtkShellApp::GtkShellApp(AppBuilder builder, ApplicationContext context)
    : builder_(std::move(builder)),
      context_(std::move(context)),
      main_thread_(std::this_thread::get_id()),
      bridge_token_(make_bridge_token()) {}

GtkShellApp::~GtkShellApp() = default;

WindowRef GtkShellApp::window(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

status GtkShellApp::post(std::function<void()> work) {
  if (loop_ended_.load()) return error("the event loop has ended");
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                  free_posted);
  return {};
}

result<WindowRef> GtkShellApp::build_window(WindowSpec settings) {
  auto url = resolve_app_url(settings.url);
  if (!url) return std::move(url).take_error();
  if (window(settings.label))
    return error("a window labelled `" + settings.label + "` exists already");
  auto w = std::make_shared<GtkShellWindow>(*this, settings.label);
  if (auto st = w->create(settings, *url); !st) return std::move(st).take_error();
  {
    std::lock_guard lock(mu_);
    windows_[settings.label] = w;
  }
  for (auto& s : builder_.services) s->on_window_created(*w);
  if (settings.visible) (void)w->show();
  w->load();
  return WindowRef(w);
}

GlobalShortcuts& GtkShellApp::global_shortcuts() {
  if (!shortcuts_) shortcuts_ = std::make_unique<X11Shortcuts>();
  return *shortcuts_;
}

Service* GtkShellApp::service(std::string_view name) {
  for (auto& s : builder_.services) {
    if (s->name() == name) return s.get();
  }
  return nullptr;
}

void GtkShellApp::exit_process(int code) {
  end_process(code);
}

void GtkShellApp::window_event(const WindowEvent& event) {
  for (auto& s : builder_.services) s->on_window_event(event);
  for (auto& handler : builder_.window_event_handlers) handler(event);
}

void GtkShellApp::window_destroyed(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(mu_);
    windows_.erase(label);
    last = windows_.empty();
  }
  if (last) gtk_main_quit();
}

void GtkShellApp::dispatch_command(Invocation invocation) {
  if (builder_.command_handler) {
    builder_.command_handler(std::move(invocation));
  } else {
    invocation.resolver.reject_text("command " + invocation.command + " not found");
  }
}

void GtkShellApp::build_tray() {
  if (!builder_.tray) return;
  tray_ = make_tray(*this, *builder_.tray, builder_.tray_handler);
}

void GtkShellApp::finish(int code) {
  loop_ended_.store(true);
  for (auto& s : builder_.services) s->on_exit(*this);
  for (auto& hook : builder_.end_of_run_hooks) hook();
  end_process(code);
}

Error GtkShellApp::run() {
  if (!gtk_init_check(nullptr, nullptr)) return error("cannot open the display");
  for (auto& s : builder_.services) s->on_start(*this);
  build_tray();
  if (builder_.setup) {
    if (auto st = builder_.setup(*this); !st) return std::move(st).take_error();
  }
  gtk_main();
  finish(0);
}

Error run(AppBuilder builder, ApplicationContext context) {
  // The app lives until the process ends; the loop never hands control back.
  auto* app = new GtkShellApp(std::move(builder), std::move(context));
  Error e = app->run();
  delete app;
  return e;
}

}  // namespace kv::shell::gtk
