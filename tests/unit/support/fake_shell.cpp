/*
 * An in-memory window shell for tests. Each FakeWindow operation writes a text entry to its log
 * under the window mutex, and fails if its name is in `failing`. The public state fields change
 * only when that record step succeeded. FakeApp keeps windows by label and queues posted work,
 * which `drain` runs on the caller's thread. `build_window` hands each new window to every
 * service. `close` posts its state change instead of applying it, so a test sees `closed` only
 * after draining.
 */
#include "support/fake_shell.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace kv::test {

namespace {
std::string bool_text(bool b) {
  return b ? "true" : "false";
}
}  // namespace

std::vector<std::string> FakeWindow::log() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<std::string> FakeWindow::scripts() const {
  std::lock_guard lock(mu_);
  return scripts_;
}

void FakeWindow::clear_log() {
  std::lock_guard lock(mu_);
  log_.clear();
  scripts_.clear();
}

// The entry is logged before the failure check, so the log lists attempted calls, including failed
// ones. Failure is looked up by the short name, not the entry, so listing "set_inner_size" fails
// every size.
status FakeWindow::record(std::string entry, const std::string& name) {
  std::lock_guard lock(mu_);
  log_.push_back(std::move(entry));
  if (failing.count(name)) return error(name + " failed");
  return {};
}

shell::App& FakeWindow::app() {
  return app_;
}

// The script is stored in scripts_ before the loop check, so `scripts()` also lists scripts that
// were refused with "event loop closed". The log entry is written only after that check passes.
status FakeWindow::eval(std::string script) {
  {
    std::lock_guard lock(mu_);
    scripts_.push_back(script);
  }
  if (app_.loop_ended) return error("event loop closed");
  return record("eval " + script, "eval");
}

// A failed record posts nothing. If the loop has ended, `post` returns its error and `closed`
// stays false.
status FakeWindow::close() {
  auto st = record("close", "close");
  if (!st) return st;
  return app_.post([this] { closed = true; });
}

status FakeWindow::show() {
  auto st = record("show", "show");
  if (st) visible = true;
  return st;
}

status FakeWindow::hide() {
  auto st = record("hide", "hide");
  if (st) visible = false;
  return st;
}

status FakeWindow::minimize() {
  auto st = record("minimize", "minimize");
  if (st) minimized = true;
  return st;
}

status FakeWindow::set_focus() {
  auto st = record("set_focus", "set_focus");
  if (st) focused = true;
  return st;
}

result<bool> FakeWindow::is_visible() {
  // A failing name returns the error in place of the field; otherwise the field is returned as it
  // stands.
  if (auto st = record("is_visible", "is_visible"); !st) return std::move(st).take_error();
  return visible;
}

result<bool> FakeWindow::is_maximized() {
  if (auto st = record("is_maximized", "is_maximized"); !st) return std::move(st).take_error();
  return maximized;
}

result<bool> FakeWindow::is_fullscreen() {
  if (auto st = record("is_fullscreen", "is_fullscreen"); !st) return std::move(st).take_error();
  return fullscreen;
}

result<bool> FakeWindow::is_decorated() {
  if (auto st = record("is_decorated", "is_decorated"); !st) return std::move(st).take_error();
  return decorated;
}

result<shell::PhysicalSize> FakeWindow::inner_size() {
  if (auto st = record("inner_size", "inner_size"); !st) return std::move(st).take_error();
  return inner;
}

result<shell::PhysicalPosition> FakeWindow::outer_position() {
  if (auto st = record("outer_position", "outer_position"); !st) return std::move(st).take_error();
  return position;
}

result<double> FakeWindow::scale_factor() {
  if (auto st = record("scale_factor", "scale_factor"); !st) return std::move(st).take_error();
  return scale;
}

status FakeWindow::set_decorations(bool on) {
  auto st = record("set_decorations " + bool_text(on), "set_decorations");
  if (st) decorated = on;
  return st;
}

status FakeWindow::set_inner_size(shell::LogicalSize size) {
  std::ostringstream s;
  s << "set_inner_size " << size.width << "x" << size.height;
  auto st = record(s.str(), "set_inner_size");
  if (st) {
    // Saved sizes may be any double; keep the conversion defined.
    auto physical = [this](double logical) {
      // Example: at scale 1.5, a logical 1200x780 becomes 1800x1170. Negative products clamp to 0,
      // values above the uint32 range clamp to 4294967295, and NaN or infinity become 0.
      const double v = logical * scale;
      return std::isfinite(v) ? static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0)) : 0u;
    };
    inner = {physical(size.width), physical(size.height)};
  }
  return st;
}

status FakeWindow::set_outer_position(shell::PhysicalPosition p) {
  auto st = record("set_outer_position " + std::to_string(p.x) + "," + std::to_string(p.y),
                   "set_outer_position");
  if (st) position = p;
  return st;
}

status FakeWindow::maximize() {
  auto st = record("maximize", "maximize");
  if (st) maximized = true;
  return st;
}

status FakeWindow::set_fullscreen(bool on) {
  auto st = record("set_fullscreen " + bool_text(on), "set_fullscreen");
  if (st) fullscreen = on;
  return st;
}

status FakeWindow::start_dragging() {
  return record("start_dragging", "start_dragging");
}

// Not recorded and cannot fail, unlike the other operations.
std::vector<shell::Monitor> FakeWindow::available_monitors() {
  return monitors;
}

status FakeShortcuts::register_shortcut(std::string_view accelerator,
                                        std::function<void()> handler) {
  std::string key(accelerator);
  // Registering an accelerator a second time is refused just like one listed in `refused`, so the
  // first handler stays in place.
  if (refused.count(key) || registered.count(key)) return error("shortcut " + key + " refused");
  registered.emplace(key, std::move(handler));
  return {};
}

FakeApp::FakeApp() : main_thread_(std::this_thread::get_id()) {}

std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label) {
  // A window already stored under the same label is replaced in the map. Callers still holding the
  // old pointer keep it alive.
  auto w = std::make_shared<FakeWindow>(*this, label);
  std::lock_guard lock(mu_);
  windows_[label] = w;
  return w;
}

shell::WindowRef FakeApp::window(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

status FakeApp::post(std::function<void()> work) {
  std::lock_guard lock(mu_);
  if (loop_ended) return error("event loop closed");
  queue_.push_back(std::move(work));
  return {};
}

result<shell::WindowRef> FakeApp::build_window(shell::WindowSpec settings) {
  // The error is checked first, so a failed build leaves windows_ and built_specs untouched and
  // notifies no service.
  if (!build_error.empty()) return error(build_error);
  auto w = add_window(settings.label);
  // A built window always starts hidden, whatever the spec says.
  w->visible = false;
  built_specs.push_back(std::move(settings));
  // Services are called after the window is registered, so they can already find it by label
  // through `window()`.
  for (auto& s : services) s->on_window_created(*w);
  return shell::WindowRef(w);
}

shell::Service* FakeApp::service(std::string_view name) {
  for (auto& s : services) {
    if (s->name() == name) return s.get();
  }
  return nullptr;
}

void FakeApp::exit_process(int code) {
  // Throwing keeps the [[noreturn]] promise without ending the test process.
  throw Exited{code};
}

int FakeApp::drain() {
  int n = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mu_);
      // The lock is released before each item runs, so work may post more work; this loop runs
      // that too and counts it. Example: one item that posts two more makes `drain` return 3.
      if (queue_.empty()) return n;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++n;
  }
}

std::size_t FakeApp::pending() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

}  // namespace kv::test
