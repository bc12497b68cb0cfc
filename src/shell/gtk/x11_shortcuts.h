#pragma once
// Global shortcuts as X11 key grabs on the root window.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"

namespace kv::shell::gtk {

// The registered shortcuts and the key events they answer, apart from X11. Main thread; a
// handler may register further shortcuts.
class ShortcutTable {
 public:
  bool contains(unsigned keycode, unsigned modifiers) const;
  void add(unsigned keycode, unsigned modifiers, std::function<void()> handler);
  // A key press or release with the modifiers held; true when a shortcut takes it. A shortcut's
  // handler runs once per press, however long the keys are held down.
  bool key_event(bool press, unsigned keycode, unsigned modifiers);

 private:
  struct Grab {
    unsigned keycode;
    unsigned modifiers;
    std::shared_ptr<const std::function<void()>> handler;
    bool held;  // pressed and not yet released
  };
  std::vector<Grab> grabs_;
};

class X11Shortcuts : public GlobalShortcuts {
 public:
  X11Shortcuts();
  ~X11Shortcuts() override;
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  status register_shortcut(std::string_view accelerator, std::function<void()> handler) override;

 private:
  ShortcutTable table_;
  bool filtering_ = false;
};

}  // namespace kv::shell::gtk
