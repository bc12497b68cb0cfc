#pragma once
// The application as the program sees it: window lookup and creation, services, the global
// shortcut service, posting to the event loop, and the builder the program assembles it with.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "shell/invoke.h"
#include "shell/window.h"
#include "util/result.h"

namespace kv::shell {

class App;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Main thread. Refuses an accelerator text it cannot read and a shortcut already taken.
  virtual status register_shortcut(std::string_view accelerator, std::function<void()> handler) = 0;
};

struct TrayMenuItem {
  std::string id;
  std::string title;
};

struct TrayIconSpec {
  std::string id;
  std::vector<TrayMenuItem> menu;  // in menu order
  Icon icon;
};

struct TrayEvent {
  enum class Kind { menu_item_click, left_click, right_click, double_click };
  Kind kind = Kind::menu_item_click;
  std::string tray_id;
  std::string item_id;  // menu_item_click only
};

using TrayHandler = std::function<void(App&, TrayEvent)>;

// A service takes part in the application's life from the build on. All hooks run on the main
// thread.
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  virtual void on_start(App&) {}              // while the app is built, before any window
  virtual void on_window_created(Window&) {}  // while the window is built, before it is handed out
  virtual void on_window_event(const WindowEvent&) {}
  virtual void on_exit(App&) {}  // the event loop has ended
  // Page commands of the service, by name ("save_window_state", ...).
  virtual std::vector<std::string> commands() const { return {}; }
};

class App {
 public:
  virtual ~App() = default;

  // Any thread.
  virtual WindowRef window(std::string_view label) = 0;
  virtual status post(std::function<void()> work) = 0;  // fails once the event loop has ended
  virtual bool on_main_thread() const = 0;
  virtual const ApplicationContext& context() const = 0;

  // Main thread.
  virtual result<WindowRef> build_window(WindowSpec settings) = 0;
  virtual GlobalShortcuts& global_shortcuts() = 0;
  virtual Service* service(std::string_view name) = 0;
  // Ends the run with `code` by the shell's orderly way out (windows closed, the web engine's
  // writes finished, bounded), without the services' end-of-run hooks: the caller has done what
  // it wanted done. Events already queued may still be handled on the way out.
  [[noreturn]] virtual void exit_process(int code) = 0;
};

// Ends the process on a broken invariant, as a failed start ends it: the message on standard
// error, exit status 101.
[[noreturn]] void exit_on_broken_invariant(App& app, std::string_view message);

using SetupStep = std::function<status(App&)>;
using WindowEventHandler = std::function<void(WindowEvent)>;
using EndOfRunHook = std::function<void()>;

// Gathers what the application is made of; a backend's run step builds and runs it.
struct AppBuilder {
  std::vector<std::unique_ptr<Service>> services;
  std::optional<TrayIconSpec> tray;
  TrayHandler tray_handler;
  CommandHandler command_handler;  // none: every command is answered as unknown
  SetupStep setup;
  std::vector<WindowEventHandler> window_event_handlers;
  // Run on the main thread at the end of the run, after the services' on_exit, in order.
  std::vector<EndOfRunHook> end_of_run_hooks;

  AppBuilder& add_service(std::unique_ptr<Service> service) {
    services.push_back(std::move(service));
    return *this;
  }
  AppBuilder& set_tray(TrayIconSpec settings, TrayHandler handler) {
    tray = std::move(settings);
    tray_handler = std::move(handler);
    return *this;
  }
  AppBuilder& set_command_handler(CommandHandler handler) {
    command_handler = std::move(handler);
    return *this;
  }
  AppBuilder& set_setup(SetupStep step) {
    setup = std::move(step);
    return *this;
  }
  AppBuilder& add_window_event_handler(WindowEventHandler handler) {
    window_event_handlers.push_back(std::move(handler));
    return *this;
  }
  AppBuilder& add_end_of_run_hook(EndOfRunHook hook) {
    end_of_run_hooks.push_back(std::move(hook));
    return *this;
  }
};

// Builds the application (event loop on the calling thread, services started, the start-up step
// run) and runs the event loop until it ends the process. Returns only when the build fails.
using RunStep = Error (*)(AppBuilder builder, ApplicationContext context);

}  // namespace kv::shell
