#pragma once
// A window shell in memory: windows record the operations asked of them, the app posts work to
// a queue that the test drains, and any operation can be made to fail.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"

namespace kv::test {

class FakeApp;

class FakeWindow : public shell::Window {
 public:
  FakeWindow(FakeApp& app, std::string label) : app_(app), label_(std::move(label)) {}

  // State the fake keeps; tests set and read it directly.
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool focused = false;
  shell::PhysicalSize inner{800, 600};
  shell::PhysicalPosition position{0, 0};
  double scale = 1.0;
  std::vector<shell::Monitor> monitors{{{0, 0}, {1920, 1080}, 1.0}};

  // Every operation, in call order ("show", "set_inner_size 1200x780", "eval <script>", ...).
  std::vector<std::string> log() const;
  std::vector<std::string> scripts() const;  // the texts given to eval, in order
  void clear_log();

  // Operations whose name is in here fail with "<name> failed".
  std::set<std::string> failing;

  const std::string& label() const override { return label_; }
  shell::App& app() override;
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
  result<shell::PhysicalSize> inner_size() override;
  result<shell::PhysicalPosition> outer_position() override;
  result<double> scale_factor() override;
  status set_decorations(bool on) override;
  status set_inner_size(shell::LogicalSize size) override;
  status set_outer_position(shell::PhysicalPosition position) override;
  status maximize() override;
  status set_fullscreen(bool on) override;
  status start_dragging() override;
  std::vector<shell::Monitor> available_monitors() override;

  bool closed = false;

 private:
  status record(std::string entry, const std::string& name);

  FakeApp& app_;
  std::string label_;
  mutable std::mutex mu_;
  std::vector<std::string> log_;
  std::vector<std::string> scripts_;
};

class FakeShortcuts : public shell::GlobalShortcuts {
 public:
  status register_shortcut(std::string_view accelerator, std::function<void()> handler) override;
  std::map<std::string, std::function<void()>> registered;
  std::set<std::string> refused;  // accelerators to refuse
};

class FakeApp : public shell::App {
 public:
  FakeApp();

  // Creates a window directly, as if built; not handed to services.
  std::shared_ptr<FakeWindow> add_window(const std::string& label);

  shell::WindowRef window(std::string_view label) override;
  status post(std::function<void()> work) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  const shell::ApplicationContext& context() const override { return context_; }
  result<shell::WindowRef> build_window(shell::WindowSpec settings) override;
  shell::GlobalShortcuts& global_shortcuts() override { return shortcuts; }
  shell::Service* service(std::string_view name) override;
  [[noreturn]] void exit_process(int code) override;

  // Runs posted work until the queue is empty; returns how many items ran.
  int drain();
  std::size_t pending() const;

  shell::ApplicationContext context_;
  FakeShortcuts shortcuts;
  std::vector<std::unique_ptr<shell::Service>> services;
  std::vector<shell::WindowSpec> built_specs;
  bool loop_ended = false;  // post() fails once set
  std::string build_error;  // build_window fails with this when not empty

  // exit_process throws this, so a test can see the code without the process ending.
  struct Exited {
    int code;
  };

 private:
  std::thread::id main_thread_;
  mutable std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
};

}  // namespace kv::test
