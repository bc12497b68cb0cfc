// The start-up step: the main window is built, shown, and the activation shortcut registered.
#include "main/startup.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"

namespace kv {
namespace {

QuenConfig one_window(std::string shortcut) {
  QuenConfig c;
  WindowConfig w;
  w.url = "https://www.720yun.com/";
  w.url_type = "web";
  w.width = 1200;
  w.height = 780;
  w.activation_shortcut = shortcut;
  c.windows.push_back(w);
  return c;
}

TEST(OnSetup, ShowsTheMainWindowAndRegistersNoShortcutWhenEmpty) {
  test::FakeApp app;
  ASSERT_TRUE(on_setup(app, one_window(""), "/d", ""));
  auto window = std::static_pointer_cast<test::FakeWindow>(app.window("quen"));
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(app.shortcuts.registered.empty());
}

TEST(OnSetup, ShortcutTogglesTheMainWindow) {
  test::FakeApp app;
  ASSERT_TRUE(on_setup(app, one_window("CmdOrCtrl+Shift+K"), "/d", "CmdOrCtrl+Shift+K"));
  auto window = std::static_pointer_cast<test::FakeWindow>(app.window("quen"));
  ASSERT_EQ(app.shortcuts.registered.count("CmdOrCtrl+Shift+K"), 1u);
  auto& press = app.shortcuts.registered["CmdOrCtrl+Shift+K"];
  press();
  EXPECT_FALSE(window->visible);
  window->clear_log();
  press();
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(window->log(), (std::vector<std::string>{"is_visible", "show", "set_focus"}));
}

TEST(OnSetupDeath, RefusedShortcutEndsTheProcessAfterTheWindowWasShown) {
  EXPECT_EXIT(
      {
        test::FakeApp app;
        app.shortcuts.refused.insert("Ctrl+Q");
        (void)on_setup(app, one_window("Ctrl+Q"), "/d", "Ctrl+Q");
      },
      ::testing::ExitedWithCode(101),
      "Error registering global evoke shortcuts!: shortcut Ctrl\\+Q refused");
}

}  // namespace
}  // namespace kv
