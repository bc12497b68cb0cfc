// The shortcut table behind the X11 key grabs: which key events a shortcut takes, and handlers
// that register further shortcuts while the table answers a key press.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/x11_shortcuts.h"

namespace kv::shell::gtk {
namespace {

constexpr unsigned kCtrl = 4, kShift = 1;

TEST(ShortcutTable, ActsOncePerPressOfItsOwnKeysAndModifiers) {
  ShortcutTable table;
  int pressed = 0;
  table.add(45, kCtrl | kShift, [&] { ++pressed; });
  struct Step {
    bool press;
    unsigned keycode, modifiers;
    bool taken;
    int pressed;
  };
  const Step steps[] = {
      {true, 45, kCtrl, false, 0},           // a modifier short
      {true, 46, kCtrl | kShift, false, 0},  // another key
      {true, 45, kCtrl | kShift, true, 1},
      {true, 45, kCtrl | kShift, true, 1},  // held down: the press repeats
      {false, 45, kCtrl | kShift, false, 1},
      {true, 45, kCtrl | kShift, true, 2},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(table.key_event(s.press, s.keycode, s.modifiers), s.taken);
    EXPECT_EQ(pressed, s.pressed);
  }
}

// A handler may register shortcuts; the table grows while it runs, and neither the running
// handler nor the new shortcuts are harmed. The handler holds two plain references, small
// enough to live inside the table's own storage rather than on the heap.
TEST(ShortcutTable, HandlersMayRegisterShortcuts) {
  ShortcutTable table;
  std::vector<std::string> log;
  table.add(10, kCtrl, [&table, &log] {
    for (unsigned key = 11; key < 75; ++key) {
      table.add(key, kCtrl, [&log, key] { log.push_back(std::to_string(key)); });
    }
    log.push_back("first");
  });
  EXPECT_TRUE(table.key_event(true, 10, kCtrl));
  EXPECT_TRUE(table.key_event(true, 74, kCtrl));
  EXPECT_EQ(log, (std::vector<std::string>{"first", "74"}));
}

}  // namespace
}  // namespace kv::shell::gtk
