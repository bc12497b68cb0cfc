#pragma once
// A window of the shell as the program sees it. Backends implement it; tests fake it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace kv::shell {

class App;

struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

// What a window is built from.
struct WindowSpec {
  std::string label;
  std::string url;  // an application address: resolved against the built-in content's base
  std::string title;
  bool visible = true;
  std::optional<std::string> user_agent;
  bool fullscreen =
      false;  // borderless, on the current monitor; the inner size is then not applied
  bool resizable = true;
  std::optional<LogicalSize> inner_size;
  bool always_on_top = false;
  bool always_on_bottom = false;
  std::vector<std::string> start_scripts;  // run at document start, in this order
  std::optional<std::filesystem::path> data_directory;
};

// Thread notes: "main thread" operations must be called on the event-loop thread and are done
// before they return; "any thread" operations may be called from anywhere.
class Window {
 public:
  virtual ~Window() = default;

  // Any thread.
  virtual const std::string& label() const = 0;
  virtual App& app() = 0;
  // Runs a script in the document shown when the request reaches the main loop; posted when
  // called off the main thread. Fails only once the event loop has ended.
  virtual status eval(std::string script) = 0;
  // Always posted to the event loop, so it takes effect after the caller has returned.
  virtual status close() = 0;

  // Main thread.
  virtual status show() = 0;  // leaves a window that is visible already (even minimised) unchanged
  virtual status hide() = 0;
  virtual status minimize() = 0;
  virtual status set_focus() = 0;
  virtual result<bool> is_visible() = 0;  // a minimised window counts as visible
  virtual result<bool> is_maximized() = 0;
  virtual result<bool> is_fullscreen() = 0;
  virtual result<bool> is_decorated() = 0;
  virtual result<PhysicalSize> inner_size() = 0;
  virtual result<PhysicalPosition> outer_position() = 0;
  virtual result<double> scale_factor() = 0;  // of the monitor the window is on; 1.0 on none
  virtual status set_decorations(bool on) = 0;
  virtual status set_inner_size(LogicalSize size) = 0;
  virtual status set_outer_position(PhysicalPosition position) = 0;
  virtual status maximize() = 0;
  virtual status set_fullscreen(bool on) = 0;
  virtual status start_dragging() = 0;
  virtual std::vector<Monitor> available_monitors() = 0;
};

using WindowRef = std::shared_ptr<Window>;

// Events of a window, handed to window-event handlers and services on the main thread.
struct WindowEvent {
  enum class Kind { close_requested, moved, resized, focused, destroyed };

  Kind kind;
  WindowRef window;
  PhysicalPosition position;  // moved: the new outer position
  PhysicalSize size;          // resized: the new inner size

  // close_requested: the shell leaves the window alone once any handler asked for this.
  void prevent_close() const {
    if (close_prevented) *close_prevented = true;
  }
  std::shared_ptr<bool> close_prevented;
};

}  // namespace kv::shell
