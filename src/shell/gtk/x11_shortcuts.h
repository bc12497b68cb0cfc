#pragma once
// Global shortcuts as X11 key grabs on the root window.
#include <functional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace kv::shell::gtk {

class X11Shortcuts : public GlobalShortcuts {
 public:
  X11Shortcuts();
  ~X11Shortcuts() override;
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  status register_shortcut(std::string_view accelerator, std::function<void()> handler) override;

  struct Grab {
    unsigned keycode;
    unsigned modifiers;
    std::function<void()> handler;
    bool held;  // pressed and not yet released
  };

 private:
  std::vector<Grab> grabs_;
  bool filtering_ = false;
};

}  // namespace kv::shell::gtk
