#include <glib-unix.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/error_text.h"
#include "os/process_signals.h"
#include "shell/gtk/app_scheme.h"
#include "shell/gtk/barrier.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/network_process.h"
#include "shell/gtk/run.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/x11_shortcuts.h"

namespace kv::shell::gtk {

namespace {

// Owns one posted closure; GLib frees it whether or not it ran.
gboolean run_posted(gpointer data) {
  guarded("posted work", *static_cast<std::function<void()>*>(data));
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

// How long a quit waits for the network process; a hung one never holds the quit longer.
constexpr guint network_process_wait_ms = 3000;

gboolean quit_now(gpointer app) {
  static_cast<GtkShellApp*>(app)->quit(0, true);
  return G_SOURCE_REMOVE;
}

// The quit waits for what the window system has sent already (a resize just before the signal),
// so that the saved state is the window's last.
gboolean quit_on_signal(gpointer app) {
  g_idle_add_full(G_PRIORITY_LOW, quit_now, app, nullptr);
  return G_SOURCE_CONTINUE;
}

gboolean quit_on_signal_fd(int fd, GIOCondition, gpointer app) {
  signalfd_siginfo info;
  while (::read(fd, &info, sizeof info) == sizeof info) {
  }
  return quit_on_signal(app);
}

}  // namespace

GtkShellApp::GtkShellApp(AppBuilder builder, ApplicationContext context)
    : builder_(std::move(builder)),
      context_(std::move(context)),
      main_thread_(std::this_thread::get_id()) {}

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
  // Whoever holds the last handle, the window and its WebKit objects go on the main thread.
  auto w = share_owned_by(std::make_unique<GtkShellWindow>(*this, settings.label), main_thread_);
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
  if (!on_main_thread()) end_process(code);
  quit(code, false);
  // The quit ends the process from the loop.
  for (;;) g_main_context_iteration(nullptr, TRUE);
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
  if (last) quit(0, true);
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

void GtkShellApp::quit(int code, bool end_of_run_save) {
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = code;
  // While the windows still live, so the save refreshes their records.
  if (end_of_run_save) {
    for (auto& s : builder_.services) s->on_exit(*this);
  }
  // From the loop: a window that is being destroyed lets go of its web view only after its
  // destroy handlers, one of which may have asked for this quit.
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<GtkShellApp*>(self)->release_and_wait();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShellApp::release_and_wait() {
  // Watched before the release: the process may end as soon as its last session goes.
  for (pid_t pid : network_processes()) {
    if (int fd = open_pidfd(pid); fd >= 0) waiting_for_.push_back(fd);
  }
  std::vector<std::shared_ptr<GtkShellWindow>> open;
  {
    std::lock_guard lock(mu_);
    for (auto& [label, w] : windows_) open.push_back(w);
  }
  // Each window releases its content manager and web context as it goes; the web view goes
  // with the GTK window.
  for (auto& w : open) w->destroy();
  open.clear();
  if (waiting_for_.empty()) finish(exit_code_);
  for (int fd : waiting_for_) {
    g_unix_fd_add(
        fd, G_IO_IN,
        [](int fd, GIOCondition, gpointer self) -> gboolean {
          static_cast<GtkShellApp*>(self)->network_process_gone(fd);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  g_timeout_add(
      network_process_wait_ms,
      [](gpointer self) -> gboolean {
        auto* app = static_cast<GtkShellApp*>(self);
        app->finish(app->exit_code_);
      },
      this);
}

void GtkShellApp::network_process_gone(int pidfd) {
  std::erase(waiting_for_, pidfd);
  ::close(pidfd);
  if (waiting_for_.empty()) finish(exit_code_);
}

void GtkShellApp::finish(int code) {
  loop_ended_.store(true);
  for (auto& hook : builder_.end_of_run_hooks) hook();
  end_process(code);
}

Error GtkShellApp::run() {
  auto token = make_bridge_token();
  if (!token) return std::move(token).take_error();
  bridge_token_ = std::move(*token);
  // A write over the file-size limit fails with its error (EFBIG) in the one download that made
  // it, and a closed pipe or socket fails its write (EPIPE); neither ends the program.
  os::ignore_write_signals();
  if (!gtk_init_check(nullptr, nullptr)) return error("cannot open the display");
  // A session that ends (SIGTERM, SIGHUP) or a Ctrl+C takes the same way out as the close. The
  // process entry holds these signals blocked in every thread from the start (os/
  // process_signals.h), so they wait for this descriptor. A thread that has them unblocked all
  // the same (one started before this main thread held them, without that entry) takes them
  // through GLib's handlers instead of their default action, the end of the process.
  os::hold_quit_signals();
  if (int fd = os::open_quit_signal_fd(); fd >= 0) {
    g_unix_fd_add(fd, G_IO_IN, quit_on_signal_fd, this);
  } else {
    std::fprintf(stderr, "kirvanel: termination signals cannot be read: %s\n",
                 os::error_text(errno).c_str());
    // Then this thread takes them through GLib's handlers below.
    os::release_quit_signals();
  }
  for (int sig : os::quit_signal_numbers) g_unix_signal_add(sig, quit_on_signal, this);
  for (auto& s : builder_.services) s->on_start(*this);
  build_tray();
  if (builder_.setup) {
    if (auto st = builder_.setup(*this); !st) return std::move(st).take_error();
  }
  gtk_main();  // the quit ends the process from inside the loop
  finish(exit_code_);
}

Error run(AppBuilder builder, ApplicationContext context) {
  // The app lives until the process ends; the loop never hands control back.
  auto* app = new GtkShellApp(std::move(builder), std::move(context));
  Error e = app->run();
  delete app;
  return e;
}

}  // namespace kv::shell::gtk
