#pragma once
// Backend types behind shell::App and shell::Window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/gtk/bridge_parts.h"
#include "shell/gtk/gobject_ptr.h"

namespace kv::shell::gtk {

class GtkShellApp;
class X11Shortcuts;

class GtkShellWindow : public Window, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  GtkShellWindow(GtkShellApp& app, std::string label);
  ~GtkShellWindow() override;

  // Creates the GTK window and its web view; main thread.
  status create(const WindowSpec& settings, const std::string& resolved_url);
  void load();

  const std::string& label() const override { return label_; }
  App& app() override;
  status eval(std::string script) override;
  status close() override;
  status show() override;
  status hide() override;
  status minimize() override;
  status set_focus() override;
  result<bool> is_visible() override;
  result<bool> is_maximized() override;
  result<bool> is_fullscreen() override;
  result<bool> is_decorated() override;
  result<PhysicalSize> inner_size() override;
  result<PhysicalPosition> outer_position() override;
  result<double> scale_factor() override;
  status set_decorations(bool on) override;
  status set_inner_size(LogicalSize size) override;
  status set_outer_position(PhysicalPosition position) override;
  status maximize() override;
  status set_fullscreen(bool on) override;
  status start_dragging() override;
  std::vector<Monitor> available_monitors() override;

  WebKitWebView* view() const { return view_; }
  // Destroys the GTK window, and with it the web view; main thread.
  void destroy();

 private:
  status alive() const;
  void run_script(const std::string& script);
  void on_script_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void answer_shell_api(JSCContext* ctx, const std::string& command,
                        const result<json::Value>& args, WebKitScriptMessageReply* reply);
  void on_destroyed();
  void on_configure(int x, int y, int width, int height);
  bool on_delete();
  void apply_resizable();

  static gboolean delete_cb(GtkWidget*, GdkEvent*, gpointer self);
  static void destroy_cb(GtkWidget*, gpointer self);
  static gboolean configure_cb(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean state_cb(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean message_cb(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                             gpointer self);
  static void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  GtkShellApp& app_;
  std::string label_;
  GtkWidget* window_ = nullptr;    // owned by GTK; null once destroyed
  WebKitWebView* view_ = nullptr;  // owned by window_
  BridgeParts parts_;              // byte arrays posted ahead of their calls
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitUserContentManager> content_;
  std::string start_url_;
  bool fullscreen_ = false;
  bool resizable_ = true;  // as configured; full screen lifts it while it lasts
  bool maximized_ = false;
  bool have_position_ = false;
  PhysicalPosition last_position_;
};

class GtkShellApp : public App {
 public:
  GtkShellApp(AppBuilder builder, ApplicationContext context);
  ~GtkShellApp() override;

  Error run();

  WindowRef window(std::string_view label) override;
  status post(std::function<void()> work) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  const ApplicationContext& context() const override { return context_; }
  result<WindowRef> build_window(WindowSpec settings) override;
  GlobalShortcuts& global_shortcuts() override;
  Service* service(std::string_view name) override;
  [[noreturn]] void exit_process(int code) override;

  // For windows.
  void window_event(const WindowEvent& event);
  void window_destroyed(const std::string& label);
  void dispatch_command(Invocation invocation);
  const std::string& bridge_token() const { return bridge_token_; }

  // The one way out of a run, main thread: the last window closed, the tray's Quit, a
  // termination signal. Saves the window state (with `end_of_run_save`, through the services'
  // end-of-run hooks), closes every window, releases the web views and contexts, then lets the
  // main loop run until WebKit's network process has written what the pages stored and exited
  // (bounded), and ends the process with `code`. Returns at once; a second request does nothing.
  void quit(int code, bool end_of_run_save);

 private:
  void build_tray();
  void release_and_wait();
  void network_process_gone(int pidfd);
  [[noreturn]] void finish(int code);

  AppBuilder builder_;
  ApplicationContext context_;
  std::thread::id main_thread_;
  std::atomic<bool> loop_ended_{false};
  std::string bridge_token_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
  std::unique_ptr<X11Shortcuts> shortcuts_;
  GObjectPtr<GObject> tray_;  // the indicator, for the rest of the run
  bool quitting_ = false;
  int exit_code_ = 0;
  std::vector<int> waiting_for_;  // pidfds of the network processes the quit waits for
};

}  // namespace kv::shell::gtk
